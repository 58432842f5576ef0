// What the settings window decides without widgets: its sixteen [Setup]
// settings of config.ini with their defaults, reading and writing them, the
// folder rules (a trailing separator, a folder that must exist or be made),
// the enable rules of its check buttons, the CPU-priority slider's snap and
// where a pop-up list opens.
#pragma once

#include <string>
#include <vector>

namespace shell {

// The folder and file settings, in the window's row order.
enum TOptionPath { opTempMerge, opOutput, opSubtitle, opSaveImage, opDownload, opRecorded, opSound, opPathCount };

struct TOptionValues {
    std::string BatchCount = "5";
    bool SdToHd = true;
    bool PicEnh = true;
    bool NormalMode = true;
    bool ForceMode = false;
    std::string Paths[opPathCount]; // by TOptionPath
    std::string DownloadTaskCount = "1";
    bool IsSound = true;
    std::string CpuCore = "Auto";
    int CpuPriority = 3;
    bool operator==(const TOptionValues& o) const;
};

// The [Setup] key of a path setting ("TempMergeDIR" ... "SoundFile").
const char* OptionPathKey(TOptionPath p);
// The subfolder of OutputRoot a folder setting defaults to ("MergeVideo/" ...;
// "" for the sound file).
const char* OptionPathSubfolder(TOptionPath p);
// A path setting's default: OutputRoot + its subfolder, or the program
// folder + "Complete.wav" for the sound file.
std::string OptionPathDefault(TOptionPath p, const std::string& outputRoot, const std::string& programFolder);

// The defaults of every setting ("DownloadTaskCount" is "1" from the start:
// the downloads run one at a time whether or not the window was opened).
TOptionValues OptionDefaults(const std::string& outputRoot, const std::string& programFolder);
// The settings of config.ini [Setup] (an empty file name, or keys that are
// missing, give the defaults).
TOptionValues ReadOptionValues(const std::string& configIni, const std::string& outputRoot,
                               const std::string& programFolder);
// Writes the sixteen keys (Booleans as 1 and 0). Nothing for an empty name.
void WriteOptionValues(const std::string& configIni, const TOptionValues& v);

// A folder with exactly the trailing '/' it needs ("" stays "").
std::string WithTrailingSeparator(const std::string& folder);
// A typed folder as the program keeps it: an absolute one as it stands, a
// relative one ("rel/out", "~/rel/out") under the user's home folder ($HOME),
// never under wherever the program was started.
std::string AbsoluteFromHome(const std::string& folder);
// The folder exists or could be made (with its parents).
bool EnsureFolder(const std::string& folder);
// Where the folder picker of a folder setting starts: OutputRoot + the
// subfolder (made when missing), the program folder + the subfolder when it
// can be neither found nor made; config.ini's value of the key when present.
std::string BrowseStartFolder(TOptionPath p, const std::string& configIni, const std::string& outputRoot,
                              const std::string& programFolder);

// The enable rules: picture enhancement down enables both mode buttons; the
// completion sound down enables its edit box and three row buttons.
struct TOptionEnables {
    bool ModeButtons = true;
    bool SoundControls = true;
    bool operator==(const TOptionEnables&) const = default;
};
TOptionEnables OptionEnables(bool picEnh, bool isSound);

// The CPU-priority slider: positions 0 to 5 at left = 26 + 104 x position,
// the picture kept between 26 and 546, a release snapping to the nearest
// position (a remainder of more than 52 rounds up).
constexpr int SliderLeftMin = 26, SliderStep = 104, SliderPositions = 6;
constexpr int SliderLeftMax = SliderLeftMin + SliderStep * (SliderPositions - 1);
int SliderLeftOf(int position);
int ClampSliderLeft(int left);
int SnapSliderPosition(int left);

// The choice lists: "1" to "10", "1" to "5", "Auto" then "1" to the
// processor count (at least 1).
std::vector<std::string> CountChoices(int last);
std::vector<std::string> CpuCoreChoices(int processors);

// A pop-up list of the download or CPU row opens below its button when
// listHeight (three rows and the lower shadow) fits above the window's bottom
// edge, else above the button's middle. Returns the list's top.
int PopupListTop(int buttonTop, int buttonHeight, int listHeight, int windowHeight, bool mayOpenAbove);

} // namespace shell
