// The settings window's rules without widgets: the sixteen [Setup] keys and
// their defaults, the folder rules, the slider's snap and where a list opens.
#include "platform/IniFiles.h"
#include "shell/model/OptionSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

// The process id in the folder's name keeps test programs running side by side apart. A test that
// declares one starts with an empty folder and leaves nothing behind, as the destructor removes
// the whole tree.
struct TSettingsTempDir {
    fs::path dir = fs::path(testing::TempDir()) / ("optionsettings_" + std::to_string(getpid()));
    TSettingsTempDir() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TSettingsTempDir() { fs::remove_all(dir); }
    std::string Path(const std::string& sub) const { return (dir / sub).string(); }
};

} // namespace

TEST(OptionSettings, EmptyConfigWritesTheSixteenKeysWithTheirDefaults) {
    TSettingsTempDir t;
    const std::string ini = t.Path("config.ini");
    // The file does not exist yet, so these values come from the two folders passed in: the first
    // is the root of the video folders, the second holds Complete.wav.
    const TOptionValues opened = ReadOptionValues(ini, "/v/Movanta/", "/opt/m/");
    EXPECT_EQ(opened, OptionDefaults("/v/Movanta/", "/opt/m/"));
    WriteOptionValues(ini, opened);
    plat::TIniFile f(ini);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"BatchCount", "5"},
        {"SdToHd", "1"},
        {"PicEnh", "1"},
        {"NormalMode", "1"},
        {"ForceMode", "0"},
        {"TempMergeDIR", "/v/Movanta/MergeVideo/"},
        {"OutputDIR", "/v/Movanta/OutputVideo/"},
        {"SubtitleDIR", "/v/Movanta/Subtitle/"},
        {"SaveimageDIR", "/v/Movanta/SaveImage/"},
        {"DownloadTaskCount", "1"},
        {"DownFilePath", "/v/Movanta/Download_Video/"},
        {"IsSound", "1"},
        {"SoundFile", "/opt/m/Complete.wav"},
        {"OutputRecordDIR", "/v/Movanta/Recorded/"},
        {"CpuCore", "Auto"},
        {"CpuPriority", "3"},
    };
    EXPECT_EQ(f.ReadSection("Setup").size(), expected.size());
    for (const auto& [key, value] : expected)
        EXPECT_EQ(f.ReadString("Setup", key, "<missing>"), value) << key;
    // And read back unchanged, other sections and keys left alone.
    f.WriteString("Other", "Keep", "yes");
    TOptionValues edited = opened;
    edited.SdToHd = false;
    // A space, a comma and a backslash must come through the file unaltered, not taken as a
    // separator or an escape.
    edited.Paths[opSubtitle] = "/data/subs, with comma\\/";
    edited.CpuPriority = 5;
    edited.CpuCore = "2";
    WriteOptionValues(ini, edited);
    // The default folders differ from the first call's, so a folder key lost in writing would come
    // back under /elsewhere/ or /x/ and break the comparison.
    EXPECT_EQ(ReadOptionValues(ini, "/elsewhere/", "/x/"), edited);
    EXPECT_EQ(f.ReadString("Other", "Keep", ""), "yes");
    // No config.ini (its folder not fixed): nothing is written.
    WriteOptionValues("", edited);
    EXPECT_EQ(ReadOptionValues("", "/v/", "/p/"), OptionDefaults("/v/", "/p/"));
}

TEST(OptionSettings, FoldersGetOneSeparatorAndMustExistOrBeMade) {
    TSettingsTempDir t;
    // Empty input stays empty: a slash added there would turn "no folder" into the root folder.
    const std::pair<const char*, const char*> rows[] = {
        {"/tmp/x", "/tmp/x/"}, {"/tmp/x/", "/tmp/x/"}, {"", ""}, {"/", "/"}, {"rel", "rel/"}};
    for (const auto& [in, out] : rows)
        EXPECT_EQ(WithTrailingSeparator(in), out) << in;

    EXPECT_TRUE(EnsureFolder(t.Path("a/b/c/")));
    EXPECT_TRUE(fs::is_directory(t.Path("a/b/c")));
    EXPECT_TRUE(EnsureFolder(t.Path("a/")));
    std::ofstream(t.Path("file.txt")) << "x";
    EXPECT_FALSE(EnsureFolder(t.Path("file.txt/sub/"))); // below a file: cannot be made
    EXPECT_FALSE(EnsureFolder(t.Path("file.txt")));
    EXPECT_FALSE(EnsureFolder(""));

    // The picker's start: the output root's subfolder, made; the program
    // folder's when the root cannot hold it; config.ini's value when set.
    const std::string ini = t.Path("config.ini");
    // config.ini has not been written yet, so the choice falls to the root, and the call itself
    // must create the subfolder.
    EXPECT_EQ(BrowseStartFolder(opOutput, ini, t.Path("root/"), "/prog/"), t.Path("root/OutputVideo/"));
    EXPECT_TRUE(fs::is_directory(t.Path("root/OutputVideo")));
    // file.txt is a plain file, so no folder can be made under it and the result moves to /prog/.
    EXPECT_EQ(BrowseStartFolder(opSubtitle, ini, t.Path("file.txt/"), "/prog/"), "/prog/Subtitle/");
    plat::TIniFile(ini).WriteString("Setup", "SubtitleDIR", "/media/subs/");
    EXPECT_EQ(BrowseStartFolder(opSubtitle, ini, t.Path("root/"), "/prog/"), "/media/subs/");
}

TEST(OptionSettings, SliderSnapsToTheNearestOfSixPositions) {
    struct Row {
        int left, position;
    };
    // Positions lie 104 apart from 26 to 546, and a left edge halfway between two goes to the
    // lower one. Between 0 and 1 the midpoint is 26 + 52 = 78, so 78 gives 0 and 79 gives 1;
    // likewise 182 gives 1 and 183 gives 2.
    const Row rows[] = {{79, 1},  {78, 0},  {26, 0},  {546, 5}, {0, 0},   {-40, 0},
                        {900, 5}, {130, 1}, {182, 1}, {183, 2}, {495, 5}, {494, 4}};
    for (const Row& r : rows)
        EXPECT_EQ(SnapSliderPosition(r.left), r.position) << "left " << r.left;
    for (int p = 0; p < SliderPositions; ++p)
        EXPECT_EQ(SnapSliderPosition(SliderLeftOf(p)), p);
    EXPECT_EQ(ClampSliderLeft(10), 26);
    EXPECT_EQ(ClampSliderLeft(600), 546);
    EXPECT_EQ(ClampSliderLeft(300), 300);
}

TEST(OptionSettings, ChoiceListsAndWhereAListOpens) {
    EXPECT_EQ(CountChoices(3), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(CountChoices(10).back(), "10");
    EXPECT_EQ(CpuCoreChoices(0), (std::vector<std::string>{"Auto", "1"}));
    EXPECT_EQ(CpuCoreChoices(4), (std::vector<std::string>{"Auto", "1", "2", "3", "4"}));
    struct Row {
        int top, height, list, window;
        bool mayAbove;
        int expected;
    };
    // The list goes below when top + height + list stays within the window: 572 + 40 + 102 = 714
    // just fits. One pixel lower makes 715, so the list's bottom edge goes to the button's middle:
    // 573 + 20 - 102 = 491. With mayAbove false it stays below, although 690 + 102 = 792 passes
    // the window's edge.
    const Row rows[] = {
        {100, 40, 102, 714, true, 140},  // fits below
        {572, 40, 102, 714, true, 612},  // exactly fits
        {573, 40, 102, 714, true, 491},  // above the button's middle
        {650, 40, 102, 714, false, 690}, // the batch list always opens below
    };
    for (const Row& r : rows)
        EXPECT_EQ(PopupListTop(r.top, r.height, r.list, r.window, r.mayAbove), r.expected) << r.top;
}
