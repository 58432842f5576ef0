/*
 * Works out the texts and paths for joining converted merge parts into one output, and removes the
 * temporary merge files afterwards; it starts no task or tool itself. Listed part files are first
 * sorted into groups. For a join through the engine, JoinerPictureOf settles the picture and
 * JoinTaskText turns it, with the group's plan, into the task text, while a console join takes
 * ConcatCopyCommand instead. No state is kept between calls: the set of output names given out in
 * a step belongs to the caller, who must pass the same one for each group.
 */
#include "converter/core/MergeStep.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/MergePlan.h"
#include "converter/core/OptionText.h"
#include "engine/MyUtils.h"
#include "platform/Files.h"
#include "shell/model/ChildProcess.h"

#include <cstdio>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace converter {

namespace {

// Deletes a plain file the owner may write; -1 not deleted by rule, 0
// failed, 1 deleted.
int DeleteWritable(const std::string& path) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link is not a regular file here and stays. The
    // write bit is tested by hand because removing a file depends on the folder's permissions, not
    // on the file's.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return -1;
    std::error_code ec;
    return std::filesystem::remove(path, ec) && !ec ? 1 : 0;
}

// Whether AName is a silent track's own name: "temp<digits>-<digits>.wav".
bool SilentTrackName(const std::string& AName) {
    size_t k = 4;
    auto digits = [&] {
        const size_t from = k;
        while (k < AName.size() && std::isdigit(static_cast<unsigned char>(AName[k])))
            ++k;
        return k > from;
    };
    // Each test moves k on, so their order matters: for "temp2-0.wav" k goes from 4 to 5 over the
    // group, to 6 over the dash and to 7 over the part, which leaves ".wav" to compare.
    if (AName.rfind("temp", 0) != 0 || !digits() || k >= AName.size() || AName[k++] != '-' || !digits()) return false;
    return AName.compare(k, std::string::npos, ".wav") == 0;
}

// The silent tracks of the folder's ledger (earlier runs, a killed one's
// too): only names of silent tracks directly in that folder.
std::vector<std::string> LedgerTracks(const std::string& AFolder) {
    std::vector<std::string> tracks;
    std::ifstream in(SilentTrackLedgerPath(AFolder), std::ios::binary);
    const std::string prefix = FolderPrefix(AFolder);
    for (std::string line; std::getline(in, line);)
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
            line.find('/', prefix.size()) == std::string::npos && SilentTrackName(line.substr(prefix.size())))
            tracks.push_back(line);
    return tracks;
}

} // namespace

std::vector<TMergePartGroup> GroupMergeParts(const std::vector<std::string>& AParts) {
    auto keyOf = [](const std::string& file) {
        const std::string n = plat::ExtractFileName(file);
        // "Merge_Temp" has 10 characters: "Merge_Temp3-1.mp4" leaves "3-1.mp4" and so the key "3".
        // Names too short to have a key share the empty one and form one group.
        if (n.size() <= 10) return std::string();
        const std::string rest = n.substr(10);
        return rest.substr(0, rest.find('-'));
    };
    std::vector<TMergePartGroup> groups;
    std::vector<bool> used(AParts.size(), false);
    for (size_t i = 0; i < AParts.size(); ++i) {
        if (used[i]) continue;
        TMergePartGroup g;
        g.Key = keyOf(AParts[i]);
        // Starting at i takes in the file that gave the key, and going upwards keeps the parts in
        // list order, the order they are joined in.
        for (size_t k = i; k < AParts.size(); ++k)
            if (!used[k] && keyOf(AParts[k]) == g.Key) {
                used[k] = true;
                g.Files.push_back(AParts[k]);
            }
        groups.push_back(std::move(g));
    }
    return groups;
}

std::string JoinedOutputPath(const std::string& AFolder, const std::string& AName, const std::string& AExt,
                             std::set<std::string>& ATaken) {
    const std::string folder = FolderPrefix(AFolder);
    const std::string ext = LowerAscii(AExt) == ".dvd" ? ".vob" : AExt;
    const std::string name = plat::ExtractFileName(AName);
    // The set is needed beside the disk test because an output given out earlier in the step may
    // not be written yet. An empty file counts as free.
    auto taken = [&](const std::string& p) { return plat::FileSize(p) > 0 || ATaken.count(p) > 0; };
    std::string path = folder + name + ext;
    for (int k = 1; taken(path); ++k)
        path = folder + name + "_" + std::to_string(k) + ext;
    ATaken.insert(path);
    return path;
}

std::string JoinWorkPath(const std::string& AOutput) {
    const size_t slash = AOutput.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return AOutput.substr(0, at) + ".movanta-join-" + AOutput.substr(at);
}

std::string StripJoinOptions(const std::string& AOptions) {
    std::vector<std::string> a = SplitArgs(AOptions);
    const char* firstOnly[] = {"-b:v", "-b:a", "-ar", "-r", "-aspect", "-t", "-vf", "-s"};
    // Dropped entries are only marked, so the indexes stay valid and an option's value goes with
    // it even where the value looks like an option.
    std::vector<bool> gone(a.size(), false);
    auto dropAt = [&](size_t i) {
        gone[i] = true;
        if (i + 1 < a.size()) gone[i + 1] = true;
    };
    for (const char* name : firstOnly)
        for (size_t i = 0; i < a.size(); ++i)
            if (!gone[i] && a[i] == name) {
                dropAt(i);
                break;
            }
    for (size_t i = 0; i < a.size(); ++i)
        if (!gone[i] && a[i] == "-map") dropAt(i);
    std::string out;
    for (size_t i = 0; i < a.size(); ++i)
        if (!gone[i]) out += " " + QuoteArg(a[i]);
    return out;
}

TJoinerPicture JoinerPictureOf(const std::string& AOptions, int AJoinWidth, const std::string& AAspect,
                               const std::string& AExt) {
    TJoinerPicture p;
    std::vector<std::string> a;
    try {
        a = SplitArgs(AOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: a merge part's options cannot be read: %s\n", e.what());
    }
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "-s") {
            const std::string& v = a[i + 1];
            size_t k = 0;
            std::string w, h;
            while (k < v.size() && std::isdigit(static_cast<unsigned char>(v[k])))
                w += v[k++];
            if (k < v.size()) ++k;
            while (k < v.size() && std::isdigit(static_cast<unsigned char>(v[k])))
                h += v[k++];
            // More than six digits fall back to the default like a missing number, which also
            // keeps std::stoi within its range.
            p.Width = w.empty() || w.size() > 6 ? 720 : std::stoi(w);
            p.Height = h.empty() || h.size() > 6 ? 480 : std::stoi(h);
            break;
        }
    const std::string ext = LowerAscii(AExt);
    if (AJoinWidth > 0) {
        p.Width = AJoinWidth;
        if (ext.find("3gp") == std::string::npos && ext.find("dv") == std::string::npos) {
            const double asp = AAspect.empty() ? 1.7777 : ParseNumber(AAspect, 1.77777);
            // Halving as an integer and doubling gives an even height: width 854 with aspect
            // 1.3333 gives 640.5, rounded to 641, then 640. An aspect of zero or less leaves the
            // height from the options.
            if (asp > 0) p.Height = 2 * (static_cast<int>(std::nearbyint(AJoinWidth / asp)) / 2);
        }
    }
    static const std::string audioOnly =
        " .aac .ac3 .eac3 .mp2 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a ";
    // The spaces around the extension make only a whole entry match, so ".m4" does not pass as
    // ".m4a".
    p.NoVideo = !ext.empty() && audioOnly.find(" " + ext + " ") != std::string::npos;
    return p;
}

std::string JoinTaskText(const std::string& AInputName, const TMergeGroupPlan& APlan, const TJoinerPicture& APicture,
                         const std::string& AOutput, std::string& AWrittenName) {
    std::string o = StripJoinOptions(APlan.OutputOptions);
    const std::string ext = LowerAscii(APlan.Ext);
    // Either side reaching its limit is enough. This must come before the stream copies are erased
    // below, or there would be no "-c:v copy" left to turn into an mpeg4 encoder.
    if (APicture.Width >= 1920 || APicture.Height >= 1080) {
        o = ReplaceAll(o, "libx264", "mpeg4");
        if (ext == ".mp4" || ext == ".mkv") o = ReplaceAll(o, "-c:v copy", "-c:v mpeg4");
    }
    std::string aspect = APlan.Aspect;
    // The fallback of -1 marks a text that is not a number, so such an aspect never reaches the
    // command.
    if (!aspect.empty() && ParseNumber(aspect, -1) < 0) aspect.clear();
    std::string aspectOption;
    if (!aspect.empty() && o.find("-aspect") == std::string::npos && !APicture.NoVideo)
        aspectOption = " -aspect " + QuoteArg(aspect);
    std::string s = "-f ffjoin  -i " + QuoteArg(AInputName) + "  " + APlan.TargetOptions + o + aspectOption;
    // The joiner hands out decoded frames: nothing to copy.
    for (const char* copy : {"-c:v copy", "-c:a copy"}) {
        const size_t at = s.find(copy);
        if (at != std::string::npos) s.erase(at, std::string(copy).size());
    }
    AWrittenName = AOutput;
    if (ext == ".m4r") AWrittenName += ".m4a";
    return s + " -y " + QuoteFileArg(AWrittenName);
}

std::string ConcatCopyCommand(const std::string& AList, const std::string& AOutput) {
    // Without "-safe 0" the concat reader refuses absolute paths in the list.
    return ConsoleToolCommand("-y -f concat -safe 0 -i " + QuoteFileArg(AList) + " -c copy " + QuoteFileArg(AOutput));
}

bool ClearMergeFolder(const std::string& AFolder, const std::vector<std::string>& ASilentTracks) {
    int last = -1;
    auto del = [&](const std::string& p) {
        const int r = DeleteWritable(p);
        // A file skipped by rule leaves the result as it was, so only real attempts count.
        if (r >= 0) last = r;
    };
    if (!AFolder.empty()) {
        // Before the ledger goes with the other Merge_Temp files.
        for (const std::string& p : LedgerTracks(AFolder))
            del(p);
        std::error_code ec;
        // Names are collected first because deleting while the iterator runs leaves it open which
        // entries it still returns.
        std::vector<std::string> doomed;
        for (std::filesystem::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (n.rfind("Merge_Temp", 0) == 0) doomed.push_back(it->path().string());
        }
        for (const std::string& p : doomed)
            del(p);
    }
    // A track already deleted through the ledger is no longer found here, gives -1 and does not
    // change the result.
    for (const std::string& p : ASilentTracks)
        del(p);
    return last != 0;
}

} // namespace converter
