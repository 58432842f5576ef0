// The merge step of the conversion run, without widgets: after the tasks of
// a run have ended, the converted parts of every re-encoded merged row
// (listed in the run's ListBox_merge) are joined into one output file,
// in-process through the joiner component (one more engine task reading
// "-f ffjoin -i <joiner>") or, when the parts went through the console
// tool, by the console tool copying a concat list. Also the removal of the
// run's temporary merge files (CLEAR_MERGE_DIR).
//
// Each group is joined with the values planned for its own merged row
// (TMergeGroupPlan of converter/core/MergePlan): its common rates, size,
// aspect, options, extension and name.
//
// Texts are UTF-8; file names reach command lines only through QuoteArg /
// QuoteFileArg, concat lists only through ConcatListText. Main thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace converter {

struct TMergeGroupPlan;

// The parts of one group, in list order.
struct TMergePartGroup {
    std::string Key; // the group number of the part names ("Merge_Temp<key>-<part>.ext")
    std::vector<std::string> Files;
};
// Groups the listed part files: the key of a file is its name (without the
// folder) from the 11th character up to its first "-"; the first listed
// file and every later one with the same key form a group, then the next
// file left starts the next group.
std::vector<TMergePartGroup> GroupMergeParts(const std::vector<std::string>& AParts);

// The joined output: folder/name + extension (".dvd" written ".vob"); when
// that file exists and is not empty, or was given out already in this step
// (ATaken), the first of name_1, name_2, ... that is neither. The name is
// added to ATaken.
std::string JoinedOutputPath(const std::string& AFolder, const std::string& AName, const std::string& AExt,
                             std::set<std::string>& ATaken);

// The work name a join writes before its output is complete: in the
// output's folder, ".movanta-join-" before the output's file name (the
// extension stays, the engine takes the format from it). A join killed
// meanwhile leaves only that hidden file, which the next join of the same
// name writes over.
std::string JoinWorkPath(const std::string& AOutput);

// The part options without what the join decides: the first "-b:v", "-b:a",
// "-ar", "-r", "-aspect", "-t", "-vf" and "-s" with their values, and every
// "-map" with its value. Works on the options as the engine splits them, so
// values (titles, filter texts) are never cut; the rest comes back quoted
// as needed.
std::string StripJoinOptions(const std::string& AOptions);

// The picture the joiner hands out: 720 x 480, or the "-s WxH" of the
// options; the width becomes the join width (when there is one) and, unless
// the extension contains "3gp" or "dv", the height twice (round(width / a)
// div 2) with a the row's aspect (1.7777 when it has none). NoVideo for the
// audio-only containers.
struct TJoinerPicture {
    int Width = 720, Height = 480;
    bool NoVideo = false;
};
TJoinerPicture JoinerPictureOf(const std::string& AOptions, int AJoinWidth, const std::string& AAspect,
                               const std::string& AExt);

// The engine task that writes the joined output of a group from the joiner
// AInputName: "-f ffjoin -i <name>", the row's common rates, the stripped
// part options (libx264 becomes mpeg4 for pictures from 1920 x 1080, and a
// video copy of ".mp4" / ".mkv" too), " -aspect <a>" for a usable aspect
// the options do not set, no stream copy (the joiner hands out raw frames),
// "-y" and the output. An ".m4r" output is written with ".m4a" appended
// (AWrittenName gets the name the task writes; the end of the task gives
// it its final name). Raises plat::Exception for an output name the engine
// cannot take.
std::string JoinTaskText(const std::string& AInputName, const TMergeGroupPlan& APlan, const TJoinerPicture& APicture,
                         const std::string& AOutput, std::string& AWrittenName);

// The console tool's command of a console merge: copies the files of the
// concat list AList into AOutput ("-y -f concat -safe 0 -i <list> -c copy
// <output>", each name quoted; see ConsoleToolCommand).
std::string ConcatCopyCommand(const std::string& AList, const std::string& AOutput);

// CLEAR_MERGE_DIR without the joiner: deletes the files of the merge folder
// whose names begin with "Merge_Temp" and the silent tracks the run made
// (ASilentTracks) or that the folder's ledger names (SilentTrackLedgerPath:
// the tracks of a run killed before its end; only "temp<g>-<j>.wav" names
// directly in the folder; a track no run listed stays): plain
// files only, and only those the owner may write (a read-only file stays,
// also for root). The result of the last deletion; true when nothing was
// deleted.
bool ClearMergeFolder(const std::string& AFolder, const std::vector<std::string>& ASilentTracks = {});

} // namespace converter
