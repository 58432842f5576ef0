/*
 * Builds the command line of a conversion task, hands it to the engine and records it, and can
 * also adapt the line for a command-line tool and read that tool's progress. DoAddFile edits
 * options as argument lists (TArgList) and turns them into quoted text only at the end. It also
 * adjusts Run.Command, from which SubmitTask then takes part of the task's record, so the two
 * calls belong together in that order. SubmitTask files an accepted task in Memo1 and TaskMap
 * under the number the engine returned. On the console route, ConsoleTaskArgs splits the finished
 * text again, and ConsoleProgressTime and ApplyConsoleProgress turn the tool's output into the
 * item's progress fields.
 */
#include "converter/core/TaskSubmission.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"
#include "converter/core/StreamLanguages.h"
#include "converter/core/TaskItemRules.h"
#include "engine/MyUtils.h"
#include "platform/Files.h"
#include "shell/model/LanTable.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cmath>

namespace converter {

namespace {

bool Contains(std::string_view AText, std::string_view APart) {
    return AText.find(APart) != std::string_view::npos;
}

bool StartsWith(std::string_view AText, std::string_view APrefix) {
    // substr stops at the end of a shorter text, so such a text simply compares unequal. An empty
    // prefix matches everything.
    return AText.substr(0, APrefix.size()) == APrefix;
}

// An argument that begins a new option: "-" not followed by a digit.
bool IsOptionName(const std::string& AArg) {
    // "-5" and a lone "-" therefore count as values, which lets an option take a negative number.
    return AArg.size() > 1 && AArg[0] == '-' && !(AArg[1] >= '0' && AArg[1] <= '9');
}

// The title of an external stream file: its name less the last four
// characters, "(" and ")" as "[" and "]", and an ideographic space after.
std::string ExternalTitle(const std::string& APath) {
    std::string n = plat::ExtractFileName(APath);
    // "film(1).srt" becomes "film[1]" before the space is added. A name of four characters or
    // fewer leaves only the space.
    n = n.size() > 4 ? n.substr(0, n.size() - 4) : std::string();
    n = ReplaceAll(ReplaceAll(n, "(", "["), ")", "]");
    return n + "\xE3\x80\x80";
}

bool Ticked(const std::vector<bool>& AChecks, int i) {
    // A tick list shorter than the entry list reads as unticked for the missing entries.
    return i < int(AChecks.size()) && AChecks[size_t(i)];
}

// The kind of the output streams the maps of input 0 give: 'v', 'a', 's'.
int CountInputZeroMaps(const TArgList& O, char AKind, int AFirstVideoStream) {
    // The result is the number the next added stream of that kind will get. "0:a:0" counts by its
    // letter. A bare stream number counts as video when it is the first video stream and as audio
    // otherwise, so with video at 0, "0:1?" is audio; atoi stops at the "?".
    int n = 0;
    const auto& a = O.Args();
    for (size_t i = 0; i + 1 < a.size(); i++) {
        if (a[i] != "-map" || !StartsWith(a[i + 1], "0:")) continue;
        const std::string v = a[i + 1].substr(2);
        char kind = 0;
        if (!v.empty() && (v[0] == 'v' || v[0] == 'a' || v[0] == 's'))
            kind = v[0];
        else if (!v.empty() && v[0] >= '0' && v[0] <= '9')
            kind = std::atoi(v.c_str()) == AFirstVideoStream ? 'v' : 'a';
        if (kind == AKind) n++;
    }
    return n;
}

bool MapsInputZero(const TArgList& O) {
    return O.HasWithValue("-map", "0:");
}

// Spellings are compared whole, so a codec option written in another way is neither replaced by
// ConsoleTaskArgs nor recognised as a copy.
const char* const kCodecOptions[] = {"-c:v", "-vcodec", "-c:v:0", "-codec:v"};

bool IsCodecOption(const std::string& AArg) {
    for (const char* c : kCodecOptions)
        if (AArg == c) return true;
    return false;
}

// Whether the options pass the picture through as it is ("-c copy" or a
// video codec option "copy"): no decoded frame reaches a hook or a preview.
bool CopiesPicture(const TArgList& O) {
    const auto& a = O.Args();
    for (size_t i = 0; i + 1 < a.size(); i++)
        if ((a[i] == "-c" || a[i] == "-codec" || IsCodecOption(a[i])) && a[i + 1] == "copy") return true;
    return false;
}

} // namespace

// --- TArgList ------------------------------------------------------------------

void TArgList::Append(const std::string& AText) {
    // The text is split here, so a quoted part with blanks becomes one argument. Values that must
    // stay whole, such as titles and paths, are added with AppendArg instead.
    for (std::string& a : SplitArgs(AText))
        FArgs.push_back(std::move(a));
}

void TArgList::AppendList(const TArgList& AOther) {
    // AOther must not be this same list: vector::insert does not allow a range taken from the
    // vector it changes. The same holds for Prepend.
    FArgs.insert(FArgs.end(), AOther.FArgs.begin(), AOther.FArgs.end());
}

void TArgList::Prepend(const TArgList& AOther) {
    FArgs.insert(FArgs.begin(), AOther.FArgs.begin(), AOther.FArgs.end());
}

int TArgList::Find(std::string_view AName, int AFrom) const {
    // Compares whole arguments and does not tell options from values. A negative start counts as
    // 0.
    for (int i = std::max(0, AFrom); i < int(FArgs.size()); i++)
        if (FArgs[size_t(i)] == AName) return i;
    return -1;
}

bool TArgList::HasWithValue(std::string_view AName, std::string_view APrefix) const {
    // Looks at each occurrence, unlike Value, which stops at the first. "-map 0:a:0" satisfies the
    // prefix "0:a", and so does a later map when the first one names another stream.
    for (size_t i = 0; i + 1 < FArgs.size(); i++)
        if (FArgs[i] == AName && StartsWith(FArgs[i + 1], APrefix)) return true;
    return false;
}

std::string TArgList::Value(std::string_view AName) const {
    const int i = Find(AName);
    // An option directly followed by another one has no value, so "-af -y" gives an empty text
    // rather than "-y".
    if (i < 0 || i + 1 >= int(FArgs.size()) || IsOptionName(FArgs[size_t(i) + 1])) return std::string();
    return FArgs[size_t(i) + 1];
}

bool TArgList::RemoveOption(std::string_view AName) {
    const int i = Find(AName);
    if (i < 0) return false;
    size_t e = size_t(i) + 1;
    // Everything up to the next option goes with the name, however many values there are. In a
    // complete command line the "-y" before the output name is what stops a removal from
    // swallowing that name.
    while (e < FArgs.size() && !IsOptionName(FArgs[e]))
        e++;
    FArgs.erase(FArgs.begin() + i, FArgs.begin() + long(e));
    return true;
}

std::string TArgList::Text() const {
    std::string r;
    for (const std::string& a : FArgs) {
        if (!r.empty()) r += ' ';
        // Quoted one by one, so that blanks inside an argument survive when the text is split
        // again, as ConsoleTaskArgs does.
        r += QuoteArg(a);
    }
    return r;
}

// --- Helpers -------------------------------------------------------------------

bool ExtensionInFilter(const std::string& AExtension, const std::string& AFilter) {
    std::string e = LowerAscii(AExtension);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (e.empty()) return false;
    const std::string mask = "*." + e;
    const std::string f = LowerAscii(AFilter);
    // A hit counts only when the extension ends there: "mp" is not found in "*.mp4;*.mp3". The
    // search goes on after a false hit, since the exact mask may follow a longer one.
    for (size_t p = f.find(mask); p != std::string::npos; p = f.find(mask, p + 1)) {
        const size_t end = p + mask.size();
        if (end == f.size() || f[end] == ';' || f[end] == '|' || f[end] == ')') return true;
    }
    return false;
}

std::string CoverPictureFileName(const std::string& AMergeFolder, int AItemIndex) {
    // The item's index keeps the covers of several items in one folder apart. DoAddFile looks for
    // exactly this name.
    return FolderPrefix(AMergeFolder) + "Merge_Temp_Pic_" + std::to_string(AItemIndex) + ".jpg";
}

// --- DoAddFile -------------------------------------------------------------------

std::string DoAddFile(TRunState& Run, TDVDItem& I, int AItemIndex, const TInputOptionsx& AIO,
                      const TOutputOptionsx& AOO, const std::string& AWavFile, const TDoAddFileEnv& AEnv) {
    const auto exists = AEnv.FileExists ? AEnv.FileExists : plat::FileExists;
    const std::string container = LowerAscii(AEnv.ProfileContainer);
    const bool audioProfile = container == ".mp3" || container == ".flac" || container == ".m4a";

    // 1. The output's options and name kept for the run.
    Run.LastOutputOptions = AOO.options;
    Run.LastOutputName = AOO.Filename;
    // addInput appends to this text, so without clearing it the inputs of the previous task would
    // be carried along.
    Run.LastExtraInputs.clear();
    TArgList O(AOO.options);

    // 2. A re-encoded merge member takes the group's common rates.
    if (I.Merge) {
        // The item's own rates have to go first: they would stand after the prepended group values
        // and compete with them.
        for (const char* n : {"-b:v", "-b:a", "-ac", "-ar", "-r"})
            O.RemoveAll(n);
        O.Prepend(TArgList(Run.MergeTargetOptions));
    }
    // 3. The clip's length counted into the run's total.
    Run.ClipDurationSum += I.EndTime - I.StartTime;

    // 4. The input.
    TArgList C(AIO.options);
    // C collects the inputs and O the output options. They are joined only at the end, because
    // inputs must stand before the output options and steps 5 to 9 still add some.
    C.AppendArg("-i");
    C.AppendArg(FileArgument(AIO.Filename));
    int inputs = 1;
    // Returns the new input's number for use in a map. The source is input 0, so the first added
    // file is 1.
    auto addInput = [&](const std::string& AFile) {
        const std::string f = FileArgument(AFile);
        C.AppendArg("-i");
        C.AppendArg(f);
        Run.LastExtraInputs += " -i " + QuoteArg(f);
        return inputs++;
    };

    // 5. The silent track of a member without sound: its picture and the
    // track; "-an" would drop the mapped track again.
    if (!AWavFile.empty()) {
        const int n = addInput(AWavFile);
        // Earlier maps are dropped so that exactly two streams remain: with one added file, "-map
        // 0:0 -map 1:0".
        O.RemoveAll("-map");
        O.RemoveAll("-an");
        O.Append("-map 0:0 -map " + std::to_string(n) + ":0");
    }

    // 6. The cover picture of an audio output.
    const std::string cover = CoverPictureFileName(Run.Command.MergeFolder, AItemIndex);
    if (audioProfile && exists(cover)) {
        const int n = addInput(cover);
        // A single map ends the automatic choice of streams, so mapping the cover alone would
        // leave the output without sound.
        if (!O.HasWithValue("-map", "0:a")) O.Append("-map 0:a:0");
        O.Append("-map " + std::to_string(n) + ":0");
        // "-vn" would drop the cover just mapped, and the size and aspect options would be applied
        // to it.
        for (const char* r : {"-vn", "-s", "-aspect"})
            O.RemoveAll(r);
        // An MP3 file keeps its cover in the ID3v2 tag, and a version already chosen is respected.
        // In the other two containers the cover is a PNG stream marked as an attached picture.
        if (container == ".mp3") {
            if (!O.Has("-id3v2_version")) O.Append("-id3v2_version 3");
        } else
            O.Append("-c:v:0 png -disposition:v:0 attached_pic");
    }

    // 7. An audio source.
    if (ExtensionInFilter(I.S_EXT, AEnv.AudioFilesFilter)) {
        O.RemoveAll("-vn");
        // "-vn" was removed first and returns only for a PNG picture, so it cannot stand twice.
        if (Contains(I.s_VideoEncoder, "png")) O.Append("-vn");
        O.RemoveAll("-s");
        O.RemoveAll("-aspect");
        if (container == ".mp3" && !O.Has("-id3v2_version")) O.Append("-id3v2_version 3");
        if (container == ".m4a" || container == ".mov") {
            // Step 11 finds this copy and also switches off the hooks, which would wait for
            // decoded frames.
            O.Append("-c:v copy");
            Run.Command.PreviewBitmap = false;
        }
    }

    // 8. External subtitle files as streams. They come after the source's
    // own subtitle streams, so their stream numbers count on from those.
    const std::string outExt = LowerAscii(plat::ExtractFileExt(AOO.Filename));
    if (SubtitleStreamContainer(outExt) && !I.Subtitle_list.Empty() && I.Sub_type) {
        const std::string codec = outExt == ".mkv" ? "copy" : outExt == ".webm" ? "webvtt" : "mov_text";
        // With two subtitle maps of the source the first external file becomes subtitle stream 2,
        // and its codec, title and language options all carry that number. A wrong start would
        // label one of the source's streams instead.
        int t = CountInputZeroMaps(O, 's', I.FirstVideoStream);
        bool any = false;
        for (int i = 0; i < I.Subtitle_list.Count(); i++) {
            const std::string& e = I.Subtitle_list[i];
            // External entries are "* " and a path, so fewer than three characters hold no path.
            // The tick has the same index as the entry.
            if (e.size() < 3 || e[0] != '*' || !Ticked(I.Subtitle_list_check, i)) continue;
            const std::string path = e.substr(2);
            // Mapping the external file ends the automatic choice of streams, so picture and sound
            // of the source must be mapped too. This happens once, before the first file, and the
            // "?" tolerates a source that lacks either.
            if (!any && !MapsInputZero(O)) O.Append("-map 0:v:0? -map 0:a:0?");
            any = true;
            const int n = addInput(path);
            const std::string ts = std::to_string(t);
            O.Append("-map " + std::to_string(n) + ":s:0");
            O.AppendArg("-c:s:" + ts);
            O.AppendArg(codec);
            O.AppendArg("-metadata:s:s:" + ts);
            O.AppendArg("title=" + ExternalTitle(path));
            if (const std::string lang = FileNameLanguageCode(path); !lang.empty()) {
                O.AppendArg("-metadata:s:s:" + ts);
                O.AppendArg("language=" + lang);
            }
            t++;
        }
        // "-sn" would drop the streams just mapped; it stays when no file was added.
        if (any) O.RemoveAll("-sn");
    }

    // 9. External audio files, numbered on from the source's own tracks.
    {
        // Counted only now, because step 8 may have added a map of the source's sound that moves
        // the external tracks up by one.
        int t = CountInputZeroMaps(O, 'a', I.FirstVideoStream);
        bool any = false;
        for (int i = 0; i < I.Audio_list.Count(); i++) {
            const std::string& e = I.Audio_list[i];
            if (e.size() < 3 || e[0] != '*' || !Ticked(I.Audio_list_check, i)) continue;
            const std::string path = e.substr(2);
            // Unlike in step 8 only the picture is mapped here: when nothing of the source was
            // mapped, the ticked files become the only sound.
            if (!any && !MapsInputZero(O)) O.Append("-map 0:v:0?");
            any = true;
            const int n = addInput(path);
            const std::string ts = std::to_string(t);
            O.Append("-map " + std::to_string(n) + ":a:0");
            O.AppendArg("-metadata:s:a:" + ts);
            O.AppendArg("title=" + ExternalTitle(path));
            if (const std::string lang = FileNameLanguageCode(path); !lang.empty()) {
                O.AppendArg("-metadata:s:a:" + ts);
                O.AppendArg("language=" + lang);
            }
            t++;
        }
        if (any) {
            O.RemoveAll("-an");
            // The added tracks are padded to the picture's length, which
            // -shortest then ends them at. Without a picture in the output
            // nothing would end the padding: the output would grow for ever.
            const bool picture = I.FirstVideoStream >= 0 && !TArgList(AIO.options).Has("-vn") && !O.Has("-vn");
            if (AEnv.ProfileResolution != "0*0" && picture) {
                // Padding is a filter: the audio is encoded, not copied.
                if (O.Value("-c:a") == "copy") O.RemoveOption("-c:a");
                // An existing filter is read before its removal and stays in front: "volume=2"
                // becomes "volume=2,apad". Two separate "-af" options would not be chained.
                const std::string af = O.Value("-af");
                O.RemoveAll("-af");
                O.AppendArg("-af");
                O.AppendArg(af.empty() ? std::string("apad") : af + ",apad");
                O.AppendArg("-shortest");
            }
        }
    }

    // 10. An audio output container.
    if (ExtensionInFilter(I.EXT, AEnv.AudioFilesFilter) && O.Has("-an")) {
        // An "-an" still present here means that neither step 5 nor step 9 added a track, and an
        // audio file would end up with no sound. All of the source's audio is mapped instead, and
        // the "?" accepts a source without any.
        for (const char* r : {"-an", "-vn", "-aspect", "-s"})
            O.RemoveAll(r);
        O.Prepend(TArgList("-map 0:a?"));
    }

    // 11. A copied picture has no decoded frames: the engine refuses a
    // task that asks a hook or the preview for them.
    if (CopiesPicture(O)) {
        Run.Command.PreviewBitmap = false;
        Run.Command.VideoInputHook = Run.Command.VideoOutputHook = false;
        // This check has to follow the steps that change codecs, and it must precede SubmitTask,
        // which derives SubtitleByHooks from this list.
        Run.Command.FiltersAfterHooks.clear();
        Run.Command.SubtitleStreamAfterHooks = -1;
    }
    Run.LastOutputOptions = O.Text();
    C.AppendList(O);
    // "-y" overwrites an existing file without asking. The output name is last because options
    // apply to the output that follows them.
    C.AppendArg("-y");
    C.AppendArg(FileArgument(AOO.Filename));
    return C.Text();
}

std::string Memo1Line(int AItemIndex, const std::string& ACommand) {
    return std::to_string(AItemIndex) + " " + ACommand;
}

bool ParseMemo1Line(const std::string& ALine, int& AItemIndex, std::string& ACommand) {
    size_t i = 0;
    while (i < ALine.size() && ALine[i] >= '0' && ALine[i] <= '9')
        i++;
    // At most nine digits keep stoi within an int. "12 -i a" gives 12 and "-i a"; on failure both
    // results are left untouched.
    if (i == 0 || i > 9 || i >= ALine.size() || ALine[i] != ' ') return false;
    AItemIndex = std::stoi(ALine.substr(0, i));
    ACommand = ALine.substr(i + 1);
    return true;
}

std::string CannotConvertText() {
    const std::string t = shell::LanList().GetLanText("ConvCannotConvert");
    // A language without this text falls back on the English one, so the message is never empty.
    return t.empty() ? "Cannot do convert, Error: " : t;
}

std::string TaskErrorText(const std::string& AError, const std::string& AFile) {
    std::string r = CannotConvertText() + AError;
    if (!AFile.empty()) r += " (" + AFile + ")";
    return r;
}

int SubmitTask(TRunState& Run, const TAddTaskFunc& AAddTask, const std::string& ACommand,
               const std::string& AOutputFile, int AItemIndex, int AMergePart, int APartIndex, std::string& AError) {
    std::string err;
    // Without a function to call, the task counts as refused, with an empty reason.
    const int k = AAddTask ? AAddTask(ACommand, err) : -1;
    // The run log keeps every task's command line, refused ones too.
    Run.CommandLog.push_back(Memo1Line(AItemIndex, ACommand));
    if (k < 0) {
        // The first "-i" is the source, so the message names it and not an added subtitle or audio
        // file.
        AError = TaskErrorText(err, TArgList(ACommand).Value("-i"));
        Run.CommandLog.push_back(AError);
        return -1;
    }
    const size_t p = size_t(k);
    // The engine's number is the index, and numbers may leave gaps: task 3 in an empty run creates
    // entries 0 to 3.
    if (Run.Memo1.size() <= p) Run.Memo1.resize(p + 1);
    if (Run.TaskMap.size() <= p) Run.TaskMap.resize(p + 1);
    Run.Memo1[p] = Memo1Line(AItemIndex, ACommand);
    TTaskMapEntry& e = Run.TaskMap[p];
    // Reset first, so that nothing of an earlier task under the same number survives in fields not
    // set below.
    e = TTaskMapEntry{};
    e.ItemIndex = AItemIndex;
    e.MergePart = AMergePart;
    e.PartIndex = APartIndex;
    e.Command = ACommand;
    e.OutputFile = AOutputFile;
    e.SubtitleByHooks = !Run.Command.FiltersAfterHooks.empty();
    return k;
}

// --- The console route -----------------------------------------------------------

TConsoleTask ConsoleTaskArgs(const std::string& ACommand, int AOutputWidth, int AOutputHeight, bool AToolHasSvtAv1,
                             int64_t AItemDuration) {
    TConsoleTask r;
    TArgList K(ACommand);
    // A reference into K: changes through either are seen by both, and an index found before a
    // removal may be stale after it.
    auto& a = K.Args();
    auto swapCodec = [&](std::string_view AFrom, const char* ATo) {
        for (size_t i = 0; i + 1 < a.size(); i++)
            if (IsCodecOption(a[i]) && a[i + 1] == AFrom) a[i + 1] = ATo;
    };
    // 2. Hardware encoders take no picture above 3840 x 2160.
    if (int64_t(AOutputWidth) * AOutputHeight > 8294400) {
        // Exactly 8294400 pixels still pass. The area is what counts, so an upright 2160 x 3840
        // picture passes as well, and the product is taken in 64 bits.
        swapCodec("h264_nvenc", "libx264");
        swapCodec("h264_qsv", "libx264");
        swapCodec("hevc_nvenc", "libx265");
        swapCodec("hevc_qsv", "libx265");
    }
    // 4. A chain that changes neither the picture's geometry nor burns text
    // in stays out (each "-vf" on its own).
    for (int i = K.Find("-vf"); i >= 0; i = K.Find("-vf", i)) {
        const std::string f = size_t(i) + 1 < a.size() ? a[size_t(i) + 1] : std::string();
        const bool keep = Contains(f, "crop") || Contains(f, "scale") || Contains(f, "subtitles") ||
                          Contains(f, "vflip") || Contains(f, "hflip") || Contains(f, "transpose=");
        // A kept chain is stepped over with its value. After an erase, i already points at the
        // next argument, so the search resumes there. The limit on the erase covers a "-vf" that
        // ends the line without a value.
        if (keep)
            i += 2;
        else
            a.erase(a.begin() + i, a.begin() + std::min<long>(i + 2, long(a.size())));
    }
    // 5. Deinterlacing by the filter the tool has.
    if (K.Has("-deinterlace")) {
        swapCodec("h264_nvenc", "libx264");
        const int vf = K.Find("-vf");
        if (vf >= 0 && size_t(vf) + 1 < a.size()) {
            // Placed in front of the kept chain because the fields must be dealt with before a
            // scale mixes their lines: "fieldorder=bff, yadif=1,scale=1280:720".
            a[size_t(vf) + 1] = "fieldorder=bff, yadif=1," + a[size_t(vf) + 1];
            K.RemoveAll("-deinterlace");
        } else {
            const int d = K.Find("-deinterlace");
            // The first "-deinterlace" turns into the filter option in place and further ones are
            // removed. This must come after step 4, which would drop this chain because it holds
            // none of the words looked for there.
            a[size_t(d)] = "-vf";
            a.insert(a.begin() + d + 1, "fieldorder=bff, yadif=1");
            K.RemoveAll("-deinterlace");
        }
    }
    // 6. The duration.
    const int t = K.Find("-t");
    if (t < 0 || size_t(t) + 1 >= a.size())
        r.TotalDuration = AItemDuration;
    else {
        // Seconds become microseconds: "12.5" gives 12500000. The value 9999 stands for the whole
        // item.
        const double v = ParseNumber(a[size_t(t) + 1], 10);
        r.TotalDuration = v == 9999 ? AItemDuration : int64_t(std::llround(v * 1000000.0));
    }
    // 8. The tool's AV1 encoder.
    if (AToolHasSvtAv1)
        for (size_t i = 0; i + 1 < a.size(); i++)
            if (IsCodecOption(a[i]) && a[i + 1] == "libaom-av1") {
                // Only the codec's name changes here; the flag tells the caller and triggers the
                // removal of the options below.
                a[i + 1] = "libsvtav1";
                r.UsesSvtAv1 = true;
            }
    if (r.UsesSvtAv1) {
        // libaom's own speed options mean nothing to SVT-AV1.
        K.RemoveAll("-cpu-used");
        K.RemoveAll("-row-mt");
    }
    r.Args = a;
    return r;
}

void CommandOutputSize(const std::string& ACommand, int AItemWidth, int AItemHeight, int& AWidth, int& AHeight) {
    const TArgList K(ACommand);
    const std::string s = K.Value("-s");
    const size_t x = s.find('x');
    // An explicit size wins over everything else, "1280x720" giving 1280 and 720. A value without
    // "x" is treated as if "-s" were missing.
    if (x != std::string::npos) {
        AWidth = int(ParseNumber(s.substr(0, x), 0));
        AHeight = int(ParseNumber(s.substr(x + 1), 0));
        return;
    }
    if (K.HasWithValue("-c:v", "copy")) {
        // A copied picture is not encoded, and 0 x 0 stays below the size limit in
        // ConsoleTaskArgs.
        AWidth = AHeight = 0;
        return;
    }
    AWidth = AItemWidth;
    AHeight = AItemHeight;
}

std::optional<int64_t> ConsoleProgressTime(const std::vector<std::string>& ALines) {
    if (ALines.empty()) return std::nullopt;
    std::string L = ALines.back();
    // The last line can be empty when the output has just ended a line; the report is then in the
    // line before.
    if (L.empty() && ALines.size() >= 2) L = ALines[ALines.size() - 2];
    // Searched from the end, so the newest report wins when one line holds several.
    const size_t p = L.rfind("time=");
    if (p == std::string::npos) return std::nullopt;
    const std::string T = L.substr(p + 5, 8);
    // A negative time counts as the start, not as a missing report.
    if (!T.empty() && T[0] == '-') return int64_t(0);
    const int64_t whole = ParseTimeToMicroseconds(T);
    if (whole < 0) return std::nullopt; // "time=N/A" and the like
    // The fraction starts 13 characters after "time=" begins: "time=00:01:02.45 " gives ".45 ",
    // read as 0.45, and the result is 62450000. The min keeps substr from throwing when the line
    // ends early.
    const std::string frac = "0" + L.substr(std::min(L.size(), p + 13), 3);
    return whole + int64_t(std::llround(ParseNumber(frac, 0) * 1000000.0));
}

void ApplyConsoleProgress(TDVDItem& AItem, int64_t t, int64_t D) {
    // Without a length there is no percentage (t x 100 / 1 runs over).
    const bool known = D > 0;
    if (!known) D = 1;
    // Clamped so that Progress stays within 0 to 100 even when the tool reports a time beyond the
    // expected end. With t = 85.4 s of 200 s, Progress is 42 and the tenths digit is "7", which
    // LayoutRow shows as "42.7%".
    const int64_t done = known ? std::clamp<int64_t>(t, 0, D) : 0;
    AItem.Progress = int32_t(done * 100 / D);
    AItem._converter = std::to_string((done * 1000 / D) % 10);
    // The reported time is kept unclamped, whereas TotalDuration is 1 when the length is unknown,
    // so it can still be divided by.
    AItem.CurrentDuration = t;
    AItem.TotalDuration = D;
}

std::string FileArgument(const std::string& AFileName) {
    // The name takes the same quoting and splitting as the command text, so the list holds it as a
    // later split would return it.
    const std::vector<std::string> a = SplitArgs(QuoteFileArg(AFileName));
    return a.empty() ? std::string() : a.front();
}

} // namespace converter
