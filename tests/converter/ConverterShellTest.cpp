// The converter window's shell rules without widgets: the three add-file
// filter texts (entries, masks, the groups each mask holds), the wheel's
// routing, the mouse-move rules, the output folder's default and the merge folder's cleaning.
#include "converter/core/ConverterShell.h"
#include "converter/Converter_form.h"
#include "converter/core/MergeStep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

// Splits at each separator and keeps empty pieces, so n separators give n + 1 pieces and a text
// without one comes back whole. The index checks below rely on that: a dropped empty piece would
// shift each later description and mask.
std::vector<std::string> SplitOn(const std::string& s, char c) {
    std::vector<std::string> v;
    size_t p = 0;
    for (size_t q; (q = s.find(c, p)) != std::string::npos; p = q + 1)
        v.push_back(s.substr(p, q - p));
    v.push_back(s.substr(p));
    return v;
}

// Looks for the extension as a complete entry, so "mp4" does not match "*.mp4a". The added
// semicolon in front lets the first entry match like the others. The mask must bring its own
// closing semicolon, or its last entry is not found.
bool HasExt(const std::string& mask, const std::string& ext) {
    return (";" + mask).find(";*." + ext + ";") != std::string::npos;
}

TEST(ConverterShellTest, FilterTextsHoldTheirEntriesAndGroups) {
    const std::vector<std::string> all = SplitOn(AllFormatsFilter(), '|');
    // Stops the test on a wrong count, as the fixed indices below would read past the end.
    // Descriptions sit at even indices, each with its mask at the next odd one.
    ASSERT_EQ(all.size(), 24u); // 12 entries of description and mask
    EXPECT_EQ(all[0].rfind("All Supported Formats(*.wtv;", 0), 0u);
    EXPECT_EQ(all[22], "All Files (*.*)");
    EXPECT_EQ(all[23], "*.*");
    EXPECT_EQ(all[10], "Apple Ringtome (*.m4r)");
    const std::string& allMask = all[1];
    const std::string& videoMask = all[3];
    const std::string& audioMask = all[5];
    // HasExt needs this closing semicolon to find the last entry of a mask.
    for (const std::string* m : {&allMask, &videoMask, &audioMask})
        EXPECT_EQ(m->back(), ';');
    // One extension of each group, the fap entry's blank, bin only in the first.
    struct {
        const char* ext;
        // inAudio is about the audio entry of the all-formats filter, inAudioFilter about the
        // first mask of the separate audio filter. They are not the same list: mp4a and vsr are in
        // the former only.
        bool inAll, inVideo, inAudio, inAudioFilter;
    } cases[] = {
        {"mp4", true, true, false, false},  {"h.264", true, true, false, false}, {"swf", true, true, false, false},
        {"asf", true, true, true, true},    {"avr", true, true, true, true},     {"mp3", true, false, true, true},
        {"brstm", true, false, true, true}, {"mp4a", true, false, true, false},  {"vsr", true, false, true, false},
        {"bin", true, false, false, false}, {"exe", false, false, false, false},
    };
    const std::vector<std::string> audio = SplitOn(AudioFilesFilter(), '|');
    ASSERT_EQ(audio.size(), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(HasExt(allMask, c.ext), c.inAll);
        EXPECT_EQ(HasExt(videoMask, c.ext), c.inVideo);
        EXPECT_EQ(HasExt(audioMask, c.ext), c.inAudio);
        EXPECT_EQ(HasExt(audio[1], c.ext), c.inAudioFilter);
    }
    // The blank is part of the mask text, so HasExt, which wants the semicolon right after the
    // extension, would miss this entry.
    EXPECT_NE(allMask.find(";*.fap ;"), std::string::npos);
    // With a semicolon closing the mask, the count equals the number of entries, 956 in all.
    // Adding or removing an extension means changing this sum too.
    EXPECT_EQ(std::count(allMask.begin(), allMask.end(), ';'), 409 + 15 + 456 + 75 + 1);
    EXPECT_EQ(audio[2], "Apple Music files (*.m4a;*.m4b;*.m4p;*.m4r)");
    EXPECT_EQ(audio[6], "Lossless Audio files (*.wav;*.ape;*.flac)");

    const std::vector<std::string> video = SplitOn(VideoFilesFilter(), '|');
    ASSERT_EQ(video.size(), 12u);
    EXPECT_EQ(video[1], videoMask);
    EXPECT_EQ(video[2], "Apple Video file (*.m4v)");
    EXPECT_EQ(video[10], "High-definition files (*.mts;*.ts;*.m2ts;*.m2t;*.tp;*.trp)");
}

TEST(ConverterShellTest, WheelGoesToThePopupListOrTheTaskList) {
    EXPECT_EQ(WheelStep(120), -30);
    EXPECT_EQ(WheelStep(1200), -30); // a fast turn away is still away
    EXPECT_EQ(WheelStep(-120), 30);
    // hiddenScrolls has the same numbers as scrolls and differs only in its flag, so its row shows
    // that the flag alone sends the wheel on to the list.
    const TWheelBar scrolls{true, 155, 310}, fits{false, 515, 515}, hiddenScrolls{false, 155, 310};
    struct {
        bool panel;
        TWheelBar pop, list;
        TWheelTarget want;
    } cases[] = {
        {true, scrolls, scrolls, TWheelTarget::wtPopupBar},
        {false, scrolls, scrolls, TWheelTarget::wtListBar}, // a bar left over from a closed list
        {true, fits, scrolls, TWheelTarget::wtListBar},
        {true, hiddenScrolls, scrolls, TWheelTarget::wtListBar},
        {true, fits, fits, TWheelTarget::wtNone},
        {false, fits, {true, 515, 760}, TWheelTarget::wtListBar},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WheelTarget(c.panel, c.pop, c.list), c.want);
}

TEST(ConverterShellTest, MouseMoveRules) {
    // The popup's zone is its own width but reaches about 30 pixels above and below it. With the
    // panel at x 303 and 137 wide, 440 is still inside and 441 is out; with its bottom at 280 + 65
    // = 345, y 375 is inside and 376 is out. For the end menu, y 644 keeps it open and 645 hides
    // it.
    struct {
        int x, y;
        bool collapse, hideEnd, closePopup;
    } cases[] = {
        // Pop-up panel at (303, 280) 137 x 65; end panel 194 high.
        {900, 600, true, true, true},  {100, 500, true, true, true},  {800, 600, false, true, true},
        {970, 500, true, false, true}, {970, 399, true, true, true},  {970, 645, true, true, true},
        {970, 644, true, false, true}, {303, 251, true, true, false}, {440, 375, true, true, false},
        {302, 300, true, true, true},  {441, 300, true, true, true},  {350, 376, true, true, true},
        {350, 249, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(CollapsesCompressPanel(c.x, c.y), c.collapse);
        EXPECT_EQ(HidesEndMenu(c.x, c.y, 194), c.hideEnd);
        EXPECT_EQ(ClosesPopupList(c.x, c.y, 303, 280, 137, 65), c.closePopup);
    }
}

TEST(ConverterShellTest, OutputFolderDefaultAndMergeCleaning) {
    // The process id keeps test runs at the same time out of each other's folder. The folder is
    // removed first in case an earlier process with the same id left files behind.
    const fs::path dir = fs::path(testing::TempDir()) / ("convshell_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root");
    // Must run before OutputVideo is created: the root exists here, yet without that subfolder the
    // program folder is the answer.
    EXPECT_EQ(DefaultOutputFolder(dir.string() + "/root/", "/prog/"), "/prog/");
    fs::create_directories(dir / "root" / "OutputVideo");
    EXPECT_EQ(DefaultOutputFolder(dir.string() + "/root/", "/prog/"), dir.string() + "/root/OutputVideo/");
    EXPECT_EQ(DefaultOutputFolder("", "/prog/"), "/prog/");

    fs::create_directories(dir / "merge" / "Merge_Temp_dir");
    // Two names carry the exact prefix Merge_Temp and must go. The lower-case one must stay, which
    // pins the match as case-sensitive. Each stream is a temporary that closes at the end of its
    // statement, so the files are written before the cleaning starts.
    for (const char* n : {"Merge_Temp1.mp4", "Merge_Temp_list.txt", "keep.mp4", "merge_temp2.mp4"})
        std::ofstream(dir / "merge" / n) << "x";
    ClearMergeFolder((dir / "merge").string());
    EXPECT_FALSE(fs::exists(dir / "merge" / "Merge_Temp1.mp4"));
    EXPECT_FALSE(fs::exists(dir / "merge" / "Merge_Temp_list.txt"));
    EXPECT_TRUE(fs::exists(dir / "merge" / "keep.mp4"));
    EXPECT_TRUE(fs::exists(dir / "merge" / "merge_temp2.mp4"));
    EXPECT_TRUE(fs::exists(dir / "merge" / "Merge_Temp_dir")); // folders are left alone
    ClearMergeFolder((dir / "missing").string());              // no folder: nothing happens
    fs::remove_all(dir);
}

} // namespace
