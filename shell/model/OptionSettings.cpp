/*
 * Turns the settings window's choices into config.ini entries and back, and does the path, slider
 * and pop-up arithmetic behind that window. Reading starts from a full set of defaults and lets
 * stored entries override them, so callers get a complete TOptionValues even for an empty file
 * name. The path settings run through one table indexed by TOptionPath, which supplies both the
 * key and the default subfolder. No state is kept between calls; lasting effects are the ini
 * entries written and the folders EnsureFolder makes.
 */
#include "shell/model/OptionSettings.h"

#include "platform/IniFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace shell {

namespace {

constexpr const char* kSection = "Setup";

struct TPathRow {
    const char* key;
    const char* subfolder;
};
// Indexed directly by TOptionPath, so the rows must stay in the enumerators' order; swapping two
// would read one folder's entry into another's setting.
constexpr TPathRow kPathRows[opPathCount] = {
    {"TempMergeDIR", "MergeVideo/"},
    {"OutputDIR", "OutputVideo/"},
    {"SubtitleDIR", "Subtitle/"},
    {"SaveimageDIR", "SaveImage/"},
    {"DownFilePath", "Download_Video/"},
    {"OutputRecordDIR", "Recorded/"},
    {"SoundFile", ""},
};

} // namespace

// Compares field by field, so a setting added to TOptionValues must be added here too, or a change
// to it goes unnoticed.
bool TOptionValues::operator==(const TOptionValues& o) const {
    for (int i = 0; i < opPathCount; ++i)
        if (Paths[i] != o.Paths[i]) return false;
    return BatchCount == o.BatchCount && SdToHd == o.SdToHd && PicEnh == o.PicEnh && NormalMode == o.NormalMode &&
           ForceMode == o.ForceMode && DownloadTaskCount == o.DownloadTaskCount && IsSound == o.IsSound &&
           CpuCore == o.CpuCore && CpuPriority == o.CpuPriority;
}

const char* OptionPathKey(TOptionPath p) {
    return kPathRows[p].key;
}

const char* OptionPathSubfolder(TOptionPath p) {
    return kPathRows[p].subfolder;
}

// Joins by plain concatenation, so both roots must already end in '/': "/home/u" would give
// "/home/uOutputVideo/".
std::string OptionPathDefault(TOptionPath p, const std::string& outputRoot, const std::string& programFolder) {
    if (p == opSound) return programFolder + "Complete.wav";
    return outputRoot + kPathRows[p].subfolder;
}

TOptionValues OptionDefaults(const std::string& outputRoot, const std::string& programFolder) {
    TOptionValues v;
    for (int i = 0; i < opPathCount; ++i)
        v.Paths[i] = OptionPathDefault(TOptionPath(i), outputRoot, programFolder);
    return v;
}

TOptionValues ReadOptionValues(const std::string& configIni, const std::string& outputRoot,
                               const std::string& programFolder) {
    // Each read below passes the field's current value as its fallback, so the defaults have to be
    // in place first.
    TOptionValues v = OptionDefaults(outputRoot, programFolder);
    if (configIni.empty()) return v;
    plat::TIniFile ini(configIni);
    v.BatchCount = ini.ReadString(kSection, "BatchCount", v.BatchCount);
    v.SdToHd = ini.ReadBool(kSection, "SdToHd", v.SdToHd);
    v.PicEnh = ini.ReadBool(kSection, "PicEnh", v.PicEnh);
    v.NormalMode = ini.ReadBool(kSection, "NormalMode", v.NormalMode);
    v.ForceMode = ini.ReadBool(kSection, "ForceMode", v.ForceMode);
    for (int i = 0; i < opPathCount; ++i)
        v.Paths[i] = ini.ReadString(kSection, kPathRows[i].key, v.Paths[i]);
    v.DownloadTaskCount = ini.ReadString(kSection, "DownloadTaskCount", v.DownloadTaskCount);
    v.IsSound = ini.ReadBool(kSection, "IsSound", v.IsSound);
    v.CpuCore = ini.ReadString(kSection, "CpuCore", v.CpuCore);
    // Clamped to the slider's positions: a stored 9 becomes 5 and a stored -2 becomes 0.
    v.CpuPriority = std::clamp(ini.ReadInteger(kSection, "CpuPriority", v.CpuPriority), 0, SliderPositions - 1);
    return v;
}

void WriteOptionValues(const std::string& configIni, const TOptionValues& v) {
    if (configIni.empty()) return;
    plat::TIniFile ini(configIni);
    ini.WriteString(kSection, "BatchCount", v.BatchCount);
    ini.WriteBool(kSection, "SdToHd", v.SdToHd);
    ini.WriteBool(kSection, "PicEnh", v.PicEnh);
    ini.WriteBool(kSection, "NormalMode", v.NormalMode);
    ini.WriteBool(kSection, "ForceMode", v.ForceMode);
    // The path keys are spelled out here but taken from kPathRows when reading; the two spellings
    // must match, or a saved folder comes back as its default.
    ini.WriteString(kSection, "TempMergeDIR", v.Paths[opTempMerge]);
    ini.WriteString(kSection, "OutputDIR", v.Paths[opOutput]);
    ini.WriteString(kSection, "SubtitleDIR", v.Paths[opSubtitle]);
    ini.WriteString(kSection, "SaveimageDIR", v.Paths[opSaveImage]);
    ini.WriteString(kSection, "DownloadTaskCount", v.DownloadTaskCount);
    ini.WriteString(kSection, "DownFilePath", v.Paths[opDownload]);
    ini.WriteBool(kSection, "IsSound", v.IsSound);
    ini.WriteString(kSection, "SoundFile", v.Paths[opSound]);
    ini.WriteString(kSection, "OutputRecordDIR", v.Paths[opRecorded]);
    ini.WriteString(kSection, "CpuCore", v.CpuCore);
    ini.WriteInteger(kSection, "CpuPriority", v.CpuPriority);
}

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

// Without a usable HOME (unset, empty or relative) the root is "/". With HOME "/home/u", "~/out"
// and "out" both give "/home/u/out". Only a lone "~" or a leading "~/" is expanded; "~x/out" is
// kept as a folder name below the root.
std::string AbsoluteFromHome(const std::string& folder) {
    if (folder.empty() || folder.front() == '/') return folder;
    const char* home = std::getenv("HOME");
    std::string root = home && *home == '/' ? home : "/";
    if (root.back() != '/') root += '/';
    if (folder == "~") return root;
    if (folder.rfind("~/", 0) == 0) return root + folder.substr(2);
    return root + folder;
}

bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    const std::filesystem::path p(folder);
    if (std::filesystem::is_directory(p, ec)) return true;
    std::filesystem::create_directories(p, ec);
    // The folder's presence decides, not the result of create_directories, which is also false
    // when it made nothing new, as when another process was quicker.
    return std::filesystem::is_directory(p, ec);
}

std::string BrowseStartFolder(TOptionPath p, const std::string& configIni, const std::string& outputRoot,
                              const std::string& programFolder) {
    std::string start = outputRoot + kPathRows[p].subfolder;
    // EnsureFolder may create the folder here, before config.ini is consulted, so it can appear
    // even when a stored value then replaces it as the start.
    if (outputRoot.empty() || !EnsureFolder(start)) start = programFolder + kPathRows[p].subfolder;
    if (!configIni.empty()) {
        plat::TIniFile ini(configIni);
        if (ini.ValueExists(kSection, kPathRows[p].key)) start = ini.ReadString(kSection, kPathRows[p].key, start);
    }
    return start;
}

TOptionEnables OptionEnables(bool picEnh, bool isSound) {
    return {picEnh, isSound};
}

int SliderLeftOf(int position) {
    return SliderLeftMin + SliderStep * std::clamp(position, 0, SliderPositions - 1);
}

int ClampSliderLeft(int left) {
    return std::clamp(left, SliderLeftMin, SliderLeftMax);
}

// Clamping first keeps d between 0 and 520, so the remainder is not negative and the result stays
// within 0 to 5. Left 182 gives d = 156, one step and remainder 52, hence position 1; left 183 has
// remainder 53 and gives 2.
int SnapSliderPosition(int left) {
    const int d = ClampSliderLeft(left) - SliderLeftMin;
    return d / SliderStep + (d % SliderStep > SliderStep / 2 ? 1 : 0);
}

std::vector<std::string> CountChoices(int last) {
    std::vector<std::string> v;
    for (int i = 1; i <= last; ++i)
        v.push_back(std::to_string(i));
    return v;
}

std::vector<std::string> CpuCoreChoices(int processors) {
    std::vector<std::string> v{"Auto"};
    // A processor count of 0 or less is raised to 1, so the list holds at least "Auto" and "1".
    for (const std::string& s : CountChoices(std::max(processors, 1)))
        v.push_back(s);
    return v;
}

int PopupListTop(int buttonTop, int buttonHeight, int listHeight, int windowHeight, bool mayOpenAbove) {
    const int below = buttonTop + buttonHeight;
    // An exact fit still opens below. With a button at 400 of height 30, a list of 100 and a
    // window of 500, below is 430 and the list would end at 530, so it opens at 400 + 15 - 100 =
    // 315.
    if (!mayOpenAbove || below + listHeight <= windowHeight) return below;
    return buttonTop + buttonHeight / 2 - listHeight;
}

} // namespace shell
