// The profile list: loading (sort, keys, a refused catalogue), the User.ini
// merge, the chosen profile at start, the history, and saving and clearing
// user profiles without any stored choice changing its profile.
#include "converter/core/ProfileList.h"
#include "converter/core/ProfileCatalogue.h"

#include "platform/IniFiles.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace converter;

namespace {

struct TEntry {
    int id;
    const char* format;
    const char* icon;
    int category;
};

// A catalogue file of entries (every field but the five of the opening
// line fixed).
std::string CatalogueText(const std::vector<TEntry>& entries) {
    std::string t = "<Products>\n";
    for (const TEntry& e : entries) {
        t += "<Profile ID=\"" + std::to_string(e.id) + "\" Format=\"" + e.format + "\" FourCC=\"" + e.icon +
             "\" Icon=\"" + e.icon + "\" categoryid=\"" + std::to_string(e.category) + "\">\n";
        t += "<Name>" + std::string(e.icon) + " profile</Name>\n<Choices>\n<Description>d " + e.icon +
             "</Description>\n<Resolution>Auto,Custom,1280*720</Resolution>\n<FrameRate>Auto,25 fps</FrameRate>\n"
             "<VideoBitrate>Auto,Original,2000 kbps</VideoBitrate>\n<AudioBitrate>Auto,128 kbps</AudioBitrate>\n"
             "<SampleRate>Auto,48000 Hz</SampleRate>\n<Channel>Auto,Stereo</Channel>\n"
             "<AudioEnclist>Auto,AAC</AudioEnclist>\n<VideoEnclist>Auto,H264</VideoEnclist>\n<Default>\n"
             "<Width>-1</Width>\n<Size/>\n<Height>-1</Height>\n<Video_Bitrate>-1</Video_Bitrate>\n"
             "<Frame_Rate>-1000</Frame_Rate>\n<Sample_Rate>-1</Sample_Rate>\n<Audio_Bitrate>-1</Audio_Bitrate>\n"
             "<Channels>-1</Channels>\n<Interpolation>0</Interpolation>\n<ResizeStyle>0</ResizeStyle>\n"
             "<Zoom>1</Zoom>\n<AudioEncoder/>\n<VideoEncoder/>\n<Norm>0</Norm>\n<Formate>0</Formate>\n"
             "</Default>\n</Profile>\n";
    }
    return t + "</Product>\n";
}

// Entries in file order; the sorted list is mp4 (id 10), mkv (11), avi
// (12) on page 2, mp3 (20) on page 3, flac (21) on page 4.
const std::vector<TEntry> kEntries = {
    {20, ".mp3", "mp3", 5}, {10, ".mp4", "mp4", 2}, {21, ".flac", "flac", 9},
    {11, ".mkv", "mkv", 2}, {12, ".avi", "avi", 2},
};

struct TProfileDir {
    fs::path dir = fs::path(testing::TempDir()) / ("profiles_" + std::to_string(getpid()));
    std::string catalogue = (dir / "formaten.dat").string();
    std::string user = (dir / "User.ini").string();
    std::string config = (dir / "config.ini").string();
    TProfileDir(const std::vector<TEntry>& entries = kEntries) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(catalogue) << CatalogueText(entries);
    }
    ~TProfileDir() { fs::remove_all(dir); }
    void Write(const std::string& file, const std::string& text) const { std::ofstream(file) << text; }
    std::string Read(const std::string& file) const {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TProfileList Load() const {
        TProfileList list;
        TProfileLoad r = LoadProfileList(catalogue, user, config, list);
        EXPECT_TRUE(r.Loaded()) << r.Error;
        return list;
    }
};

std::vector<std::string> Icons(const TProfileList& list) {
    std::vector<std::string> v;
    for (const TFormat& f : list.Items)
        v.push_back(f.Icon);
    return v;
}

TFormat UserValues(const std::string& name) {
    TFormat v;
    v.Name = name;
    v.Icon = "u_" + name;
    v.Width = 640;
    v.Height = 360;
    v.Video_Bitrate = 900000;
    v.Frame_Rate = 29.97;
    v.Sample_Rate = 44100;
    v.Audio_Bitrate = 96000;
    v.Channels = 2;
    v.Zoom = "16:9";
    v.AudioEncoder = "AAC";
    v.VideoEncoder = "H264";
    v.Norm = -1;
    v.Formate = 0;
    v.VBR = 1;
    v.best = true;
    return v;
}

} // namespace

TEST(ProfileListLoad, SortedCatalogueWithKeys) {
    TProfileDir d;
    TProfileList list = d.Load();
    EXPECT_EQ(Icons(list), (std::vector<std::string>{"mp4", "mkv", "avi", "mp3", "flac"}));
    EXPECT_EQ(list.LastCatalogueIndex, 4);
    EXPECT_EQ(list.UserCount(), 0);
    EXPECT_EQ(list.Items[3].categoryid, 3);
    EXPECT_EQ(list.Items[4].categoryid, 4);
    EXPECT_EQ(list.Items[1].Key, "id:11");
    EXPECT_EQ(list.IndexOfKey("id:21"), 4);
    EXPECT_EQ(list.IndexOfKey("id:99"), -1);
    EXPECT_EQ(list.IndexOfKey(""), -1);
    // Without User.ini and config.ini: no user profile, the first MP4 entry
    // chosen (none here has H.264 and AAC), an empty history.
    EXPECT_EQ(ReadDefaultProfile(d.config, list), 0);
    EXPECT_TRUE(HistoryIndexes(ReadHistory(d.config, list), list).empty());

    std::vector<TFormat> twice(2);
    twice[0].ID = twice[1].ID = 5;
    AssignCatalogueKeys(twice);
    EXPECT_EQ(twice[0].Key, "id:5");
    EXPECT_EQ(twice[1].Key, "id:5#2");
}

TEST(ProfileListLoad, MissingEmptyOrMalformedCatalogueIsRefused) {
    TProfileDir d;
    d.Write(d.user, "[Save_1]\nIndex=0\nName=mine\n");
    struct TCase {
        const char* what;
        const char* text; // nullptr: no file
        TCatalogueStatus status;
    };
    const TCase cases[] = {
        {"missing", nullptr, TCatalogueStatus::csMissing},
        {"empty", "<Products>\n</Product>\n", TCatalogueStatus::csEmpty},
        {"no lines at all", "", TCatalogueStatus::csMalformed},
        {"malformed", "<Products>\n<Profile ID=\"1\">\n</Product>\n", TCatalogueStatus::csMalformed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(d.catalogue);
        if (c.text) d.Write(d.catalogue, c.text);
        TProfileList list;
        list.Items.resize(3); // a previous load is discarded
        TProfileLoad r = LoadProfileList(d.catalogue, d.user, d.config, list);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_FALSE(r.Loaded());
        EXPECT_FALSE(r.Error.empty());
        EXPECT_TRUE(list.Empty());
        EXPECT_EQ(list.LastCatalogueIndex, -1);
        EXPECT_EQ(ReadDefaultProfile(d.config, list), -1);
    }
}

TEST(ProfileListUserIni, MergeTakesFilledSectionsNewestFirst) {
    TProfileDir d;
    d.Write(d.user, "[Save_1]\nIndex=1\nName=First\nIcon=ic1\ncategoryid=0\nWidth=640\nHeight=480\n"
                    "Video_Bitrate=800000\nFrame_Rate=29,97\nSample_Rate=44100\nAudio_Bitrate=96000\nChannels=1\n"
                    "Interpolation=2\nResizeStyle=3\nZoom=4:3\nAudioEncoder=MP3\nVideoEncoder=XVID\nNorm=1\n"
                    "Formate=4\nVBR=1\nBEST=1\nDEINTER=1\n"
                    "[Save_2]\nIndex=77\nName=Orphan\n"
                    "[Save_3]\nIndex=-1\nName=empty section\n"
                    "[Save_19]\nIndex=0\nName=past the last section\n");
    TProfileList list = d.Load();
    ASSERT_EQ(list.Count(), 7);
    EXPECT_EQ(list.LastCatalogueIndex, 4);
    const TFormat& a = list.Items[5];
    // Made from the entry at place 1 (mkv): its container, caption and lists.
    EXPECT_EQ(a.Name, "First");
    EXPECT_EQ(a.Format, ".mkv");
    EXPECT_EQ(a.FourCC, "mkv");
    EXPECT_EQ(a.ID, 11);
    EXPECT_EQ(a.Description, "d mkv");
    EXPECT_EQ(a.Resolution, "Auto,Custom,1280*720");
    EXPECT_EQ(a.AudioEnclist, "Auto,AAC");
    EXPECT_EQ(a.Icon, "ic1");
    EXPECT_EQ(a.categoryid, 0);
    EXPECT_EQ(a.Width, 640);
    EXPECT_EQ(a.Height, 480);
    EXPECT_EQ(a.Video_Bitrate, 800000);
    EXPECT_DOUBLE_EQ(a.Frame_Rate, 29.97);
    EXPECT_EQ(a.Sample_Rate, 44100);
    EXPECT_EQ(a.Audio_Bitrate, 96000);
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.Interpolation, 2);
    EXPECT_EQ(a.ResizeStyle, 3);
    EXPECT_EQ(a.Zoom, "4:3");
    EXPECT_EQ(a.AudioEncoder, "MP3");
    EXPECT_EQ(a.VideoEncoder, "XVID");
    EXPECT_EQ(a.Norm, 1);
    EXPECT_EQ(a.Formate, 4);
    EXPECT_EQ(a.VBR, 1);
    EXPECT_TRUE(a.best);
    EXPECT_TRUE(a.Deinterlace);
    EXPECT_TRUE(IsUserProfileKey(a.Key));
    // No catalogue entry at place 77: an entry without a base, the absent
    // keys at their defaults.
    const TFormat& b = list.Items[6];
    EXPECT_EQ(b.Name, "Orphan");
    EXPECT_EQ(b.Format, "");
    EXPECT_EQ(b.ID, 0);
    EXPECT_EQ(b.Width, -1);
    EXPECT_DOUBLE_EQ(b.Frame_Rate, -1);
    EXPECT_EQ(b.Zoom, "1");
    EXPECT_EQ(b.VBR, -1);
    EXPECT_FALSE(b.best);
    EXPECT_NE(a.Key, b.Key);

    // The positions became keys in the file: a second load (even of a
    // catalogue in another order) finds the same bases and the same keys.
    plat::TIniFile ini(d.user);
    EXPECT_EQ(ini.ReadString("Save_1", "Index", ""), "id:11");
    EXPECT_EQ(ini.ReadString("Save_2", "Index", ""), "none");
    d.Write(d.catalogue, CatalogueText({kEntries[3], kEntries[0], kEntries[1], kEntries[2], kEntries[4]}));
    TProfileList again = d.Load();
    ASSERT_EQ(again.Count(), 7);
    EXPECT_EQ(again.Items[0].Icon, "mkv");
    EXPECT_EQ(again.Items[5].Format, ".mkv");
    EXPECT_EQ(again.Items[5].Key, a.Key);
    EXPECT_EQ(again.Items[6].Key, b.Key);
}

TEST(ProfileListUserIni, CatalogueWithoutEntriesKeepsNoBase) {
    // The merge on its own: with no catalogue every filled section is an
    // entry without a base (the load refuses such a list as a whole).
    TProfileDir d;
    d.Write(d.user, "[Save_1]\nIndex=0\nName=A\n[Save_2]\nIndex=3\nName=B\n");
    TProfileList list;
    MergeUserProfiles(d.user, list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items[0].Name, "A");
    EXPECT_EQ(list.Items[0].Format, "");
    EXPECT_EQ(list.UserCount(), 2);
}

TEST(ProfileListDefault, ReadAndClamped) {
    TProfileDir d;
    TProfileList list = d.Load();
    struct TCase {
        const char* stored; // nullptr: absent
        int index;
    };
    const TCase cases[] = {
        // Nothing usable stored: the fresh install's profile (the MP4 entry).
        {nullptr, 0}, {"3", 3},     {"0", 0},     {"-1", 0},    {"-40", 0},       {"5", 4},
        {"1000", 4},  {"id:21", 4}, {"id:10", 0}, {"id:99", 0}, {"user:gone", 0}, {"rubbish", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        fs::remove(d.config);
        if (c.stored) d.Write(d.config, std::string("[ProFiles]\nDefault=") + c.stored + "\n");
        EXPECT_EQ(ReadDefaultProfile(d.config, list), c.index);
    }
    // A one-entry list: the default place 1 is outside it.
    TProfileDir one({{3, ".mp4", "mp4", 2}});
    TProfileList single = one.Load();
    EXPECT_EQ(ReadDefaultProfile(one.config, single), 0);
    one.Write(one.config, "[ProFiles]\nDefault=7\n");
    EXPECT_EQ(ReadDefaultProfile(one.config, single), 0);
}

TEST(ProfileListHistory, PicksMoveTheHistoryByKey) {
    TProfileDir d;
    TProfileList list = d.Load();
    int current = 1;
    EXPECT_FALSE(RecordProfilePick(d.config, list, 1, current)); // already current: nothing written
    EXPECT_FALSE(fs::exists(d.config));
    for (int pick : {2, 3, 0, 4})
        EXPECT_TRUE(RecordProfilePick(d.config, list, pick, current));
    EXPECT_EQ(current, 4);
    EXPECT_EQ(HistoryIndexes(ReadHistory(d.config, list), list), (std::vector<int>{4, 0, 3, 2}));
    // Picking the third entry again: it moves to the front and leaves a gap.
    EXPECT_TRUE(RecordProfilePick(d.config, list, 3, current));
    std::vector<std::string> h = ReadHistory(d.config, list);
    EXPECT_EQ(h[0], "id:20");
    EXPECT_EQ(h[1], "id:21");
    EXPECT_EQ(h[2], "id:10");
    EXPECT_EQ(h[3], "");
    EXPECT_EQ(h[4], "id:12");
    EXPECT_EQ(plat::TIniFile(d.config).ReadString("ProFiles", "Default", ""), "id:20");
    EXPECT_EQ(plat::TIniFile(d.config).ReadString("ProFiles", "Recent_4", ""), "-1");
    ClearHistory(d.config);
    EXPECT_TRUE(HistoryIndexes(ReadHistory(d.config, list), list).empty());
    EXPECT_EQ(plat::TIniFile(d.config).ReadString("ProFiles", "Recent_16", ""), "-1");
}

TEST(ProfileListHistory, PositionsOfOldFilesBecomeKeys) {
    TProfileDir d;
    d.Write(d.config, "[ProFiles]\nDefault=3\nRecent_1=4\nRecent_2=-1\nRecent_3=0\nRecent_4=4\nRecent_5=99\n");
    TProfileList list = d.Load(); // the load rewrites them
    plat::TIniFile ini(d.config);
    EXPECT_EQ(ini.ReadString("ProFiles", "Default", ""), "id:20");
    EXPECT_EQ(ini.ReadString("ProFiles", "Recent_1", ""), "id:21");
    EXPECT_EQ(ini.ReadString("ProFiles", "Recent_2", ""), "-1");
    EXPECT_EQ(ini.ReadString("ProFiles", "Recent_3", ""), "id:10");
    EXPECT_EQ(ini.ReadString("ProFiles", "Recent_5", ""), "-1");
    EXPECT_EQ(ReadDefaultProfile(d.config, list), 3);
    // The same profile may stand twice; a place outside the list gives none.
    EXPECT_EQ(HistoryIndexes(ReadHistory(d.config, list), list), (std::vector<int>{4, 0, 4}));
}

// The stored choices name profiles, not places: with places, saving a
// second profile would make "Default" and the history tile of the first
// one name the second, and after clearing, a newly saved profile would take
// over the history tiles of a cleared one.
TEST(ProfileListUserProfiles, SavingAndClearingKeepEveryChoiceOnItsProfile) {
    TProfileDir d;
    TProfileList list = d.Load();
    int current = 1; // the MKV entry chosen
    int first = SaveUserProfile(d.user, list, 0, UserValues("Alpha"), current);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(current, 1);
    ASSERT_TRUE(RecordProfilePick(d.config, list, first, current));
    ASSERT_TRUE(RecordProfilePick(d.config, list, 2, current));
    ASSERT_TRUE(RecordProfilePick(d.config, list, first, current));
    const std::string alpha = list.KeyAt(current);

    // A second and a third profile push Alpha down the list.
    EXPECT_EQ(SaveUserProfile(d.user, list, 3, UserValues("Beta"), current), 5);
    EXPECT_EQ(SaveUserProfile(d.user, list, 1, UserValues("Gamma"), current), 5);
    ASSERT_EQ(list.Count(), 8);
    EXPECT_EQ(list.Items[5].Name, "Gamma");
    EXPECT_EQ(list.Items[7].Name, "Alpha");
    EXPECT_EQ(current, 7);
    EXPECT_EQ(list.Items[current].Name, "Alpha");
    auto historyNames = [&](const TProfileList& l) {
        std::vector<std::string> v;
        for (int i : HistoryIndexes(ReadHistory(d.config, l), l))
            v.push_back(l.Items[i].Name);
        return v;
    };
    // The third pick left a gap where Alpha stood.
    const std::vector<std::string> expected{"Alpha", "avi profile"};
    EXPECT_EQ(historyNames(list), expected);

    // After a restart: the same choice and the same history.
    TProfileList restarted = d.Load();
    ASSERT_EQ(restarted.Count(), 8);
    EXPECT_EQ(restarted.Items[ReadDefaultProfile(d.config, restarted)].Name, "Alpha");
    EXPECT_EQ(restarted.Items[7].Key, alpha);
    EXPECT_EQ(historyNames(restarted), expected);
    EXPECT_EQ(restarted.Items[5].Format, ".mkv"); // Gamma, made from the mkv entry
}

TEST(ProfileListUserProfiles, ClearingLeavesNoChoiceForALaterProfile) {
    TProfileDir d;
    TProfileList list = d.Load();
    int current = 1;
    int alpha = SaveUserProfile(d.user, list, 2, UserValues("Alpha"), current); // from avi
    ASSERT_TRUE(RecordProfilePick(d.config, list, alpha, current));
    ClearUserProfiles(d.user, d.config, list, current);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.UserCount(), 0);
    EXPECT_EQ(current, 2); // the first catalogue entry of Alpha's container
    EXPECT_EQ(list.Items[ReadDefaultProfile(d.config, list)].Format, ".avi");
    EXPECT_FALSE(plat::TIniFile(d.user).SectionExists("Save_1"));
    // A new profile does not inherit the cleared one's history tile.
    SaveUserProfile(d.user, list, 0, UserValues("Beta"), current);
    EXPECT_TRUE(HistoryIndexes(ReadHistory(d.config, list), list).empty());
    EXPECT_EQ(list.Items[ReadDefaultProfile(d.config, list)].Format, ".avi");

    // Erasing reaches section 20; sections past it stay.
    d.Write(d.user, "[Save_20]\nIndex=0\n[Save_21]\nIndex=0\n");
    ClearUserProfiles(d.user, d.config, list, current);
    EXPECT_FALSE(plat::TIniFile(d.user).SectionExists("Save_20"));
    EXPECT_TRUE(plat::TIniFile(d.user).SectionExists("Save_21"));
}

// A clear while the current profile is a user profile that no catalogue
// entry shares a container with: every stored choice lands on a listed
// profile (the first entry), and the history keeps its catalogue entries
// with gaps where the user profiles stood.
TEST(ProfileListUserProfiles, ClearingMovesEveryChoiceOntoAListedProfile) {
    TProfileDir d;
    d.Write(d.user, "[Save_1]\nIndex=none\nKey=user:lone\nName=Lone\n[Save_2]\nIndex=id:12\nKey=user:avi\n"
                    "Name=Mine\n");
    d.Write(d.config, "[ProFiles]\nDefault=user:lone\nRecent_1=user:lone\nRecent_2=id:20\nRecent_3=user:avi\n"
                      "Recent_4=id:11\n");
    TProfileList list = d.Load();
    ASSERT_EQ(list.UserCount(), 2);
    int current = ReadDefaultProfile(d.config, list);
    ASSERT_EQ(list.Items[current].Name, "Lone");
    ASSERT_TRUE(list.Items[current].Format.empty());
    ClearUserProfiles(d.user, d.config, list, current);
    EXPECT_EQ(list.UserCount(), 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(ReadDefaultProfile(d.config, list), 0);
    plat::TIniFile cfg(d.config);
    EXPECT_EQ(cfg.ReadString("ProFiles", "Default", ""), list.KeyAt(0));
    const std::vector<std::pair<const char*, const char*>> history = {
        {"Recent_1", "-1"}, {"Recent_2", "id:20"}, {"Recent_3", "-1"}, {"Recent_4", "id:11"}, {"Recent_5", "-1"}};
    for (const auto& [key, value] : history)
        EXPECT_EQ(cfg.ReadString("ProFiles", key, ""), value) << key;
    // No stored name lies past the list.
    for (int i : HistoryIndexes(ReadHistory(d.config, list), list))
        EXPECT_TRUE(list.IsCatalogueEntry(i));
}

TEST(ProfileListUserProfiles, SectionsShiftAndTheOldestIsDropped) {
    TProfileDir d;
    // Eighteen saved profiles, P18 the newest; P2 was saved at 29.97 fps.
    std::string text;
    for (int n = 1; n <= 18; ++n) {
        int p = 19 - n;
        text += "[Save_" + std::to_string(n) + "]\nIndex=id:1" + std::to_string(p % 3) + "\nKey=user:p" +
                std::to_string(p) + "\nName=P" + std::to_string(p) + "\nFrame_Rate=" + (p == 2 ? "29.97" : "25") +
                "\nBEST=" + (p % 2 ? "1" : "0") + "\n";
    }
    d.Write(d.user, text);
    TProfileList list = d.Load();
    ASSERT_EQ(list.UserCount(), 18);
    EXPECT_EQ(list.Items[5].Name, "P18");
    EXPECT_EQ(list.Items[21].Key, "user:p2");
    int current = list.IndexOfKey("user:p2");

    SaveUserProfile(d.user, list, 0, UserValues("P19"), current);
    EXPECT_EQ(list.UserCount(), 18);
    EXPECT_EQ(list.Items[5].Name, "P19");
    EXPECT_EQ(list.Items[6].Name, "P18");
    EXPECT_EQ(list.Items[22].Name, "P2");
    EXPECT_EQ(list.IndexOfKey("user:p1"), -1);
    EXPECT_EQ(current, 22);
    plat::TIniFile ini(d.user);
    EXPECT_EQ(ini.ReadString("Save_1", "Name", ""), "P19");
    EXPECT_EQ(ini.ReadString("Save_1", "Index", ""), "id:10");
    EXPECT_EQ(ini.ReadString("Save_1", "Frame_Rate", ""), "29.97");
    EXPECT_EQ(ini.ReadString("Save_18", "Name", ""), "P2");
    EXPECT_EQ(ini.ReadString("Save_18", "Key", ""), "user:p2");
    EXPECT_EQ(ini.ReadString("Save_18", "Frame_Rate", ""), "29.97");
    EXPECT_FALSE(ini.SectionExists("Save_19"));
    // The file reads back as the list stands.
    TProfileList again = d.Load();
    ASSERT_EQ(again.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again.Items[i].Key, list.Items[i].Key);
        EXPECT_EQ(again.Items[i].Name, list.Items[i].Name);
        EXPECT_EQ(again.Items[i].Format, list.Items[i].Format);
        EXPECT_DOUBLE_EQ(again.Items[i].Frame_Rate, list.Items[i].Frame_Rate);
        EXPECT_EQ(again.Items[i].best, list.Items[i].best);
        EXPECT_EQ(again.Items[i].Zoom, list.Items[i].Zoom);
    }
    EXPECT_EQ(SaveUserProfile(d.user, list, 99, UserValues("none"), current), -1);
}

TEST(ProfileListUserProfiles, ItemsFollowTheirProfileKeys) {
    TProfileDir d;
    TProfileList list = d.Load();
    int current = 0;
    SaveUserProfile(d.user, list, 1, UserValues("Alpha"), current);
    TDVDItemList items;
    auto add = [&](int profile) {
        auto item = std::make_unique<TDVDItem>();
        CopyProfileToItem(list.Items[profile], *item);
        item->Index = profile;
        return items.Add(std::move(item));
    };
    add(5);
    add(3);
    auto row = std::make_unique<TDVDItem>();
    row->Merge = true;
    auto part = std::make_unique<TDVDItem>();
    CopyProfileToItem(list.Items[5], *part);
    part->Index = 5;
    row->MergeItem.push_back(std::move(part));
    items.Add(std::move(row));

    SaveUserProfile(d.user, list, 0, UserValues("Beta"), current);
    RepointItems(list, items);
    EXPECT_EQ(items[0]->Index, 6);
    EXPECT_EQ(list.Items[items[0]->Index].Name, "Alpha");
    EXPECT_EQ(items[1]->Index, 3);
    EXPECT_EQ(items[2]->MergeItem[0]->Index, 6);

    ClearUserProfiles(d.user, d.config, list, current);
    RepointItems(list, items);
    EXPECT_EQ(items[0]->Index, 1); // Alpha came from mkv
    EXPECT_EQ(items[0]->ProfileKey, "id:11");
    EXPECT_EQ(items[2]->MergeItem[0]->Index, 1);
}

// An old file's default place past the end of the list is clamped once, at
// the load, and kept as that profile's key: read again as a place, it would
// name whatever profile is last after a save or a clear.
TEST(ProfileListUserProfiles, AnOldDefaultPastTheListStaysOnTheProfileItWasClampedTo) {
    TProfileDir d;
    TProfileList list = d.Load();
    int current = 1;
    SaveUserProfile(d.user, list, 0, UserValues("Alpha"), current); // from the mp4 entry
    d.Write(d.config, "[ProFiles]\nDefault=1000\n");
    list = d.Load();
    current = ReadDefaultProfile(d.config, list);
    ASSERT_EQ(list.Items[current].Name, "Alpha");
    ClearUserProfiles(d.user, d.config, list, current);
    EXPECT_EQ(current, 0); // the first entry of Alpha's container
    EXPECT_EQ(ReadDefaultProfile(d.config, list), current);
    EXPECT_EQ(d.Load().Items[ReadDefaultProfile(d.config, list)].Format, ".mp4");
}

// A fresh install starts on MP4 with H.264 and AAC, in every language's
// catalogue.
TEST(ProfileListLoad, FreshInstallIsMp4H264Aac) {
    for (const char* lang : {"en", "de", "jp"}) {
        const std::string dir = testsupport::MakeTempDir(std::string("fresh_profile_") + lang);
        TProfileList list;
        const TProfileLoad r =
            LoadProfileList(std::string(MOVANTA_SOURCE_DIR) + "/resources/format/" + CatalogueFileName(lang),
                            dir + "User.ini", dir + "config.ini", list);
        ASSERT_TRUE(r.Loaded()) << r.Error;
        const int n = ReadDefaultProfile(dir + "config.ini", list);
        ASSERT_TRUE(list.InRange(n)) << lang;
        EXPECT_EQ(list.Items[n].Format, ".mp4") << lang;
        EXPECT_EQ(list.Items[n].VideoEncoder, "H264") << lang;
        EXPECT_EQ(list.Items[n].AudioEncoder, "AAC") << lang;
        EXPECT_EQ(FreshInstallProfile(list), n) << lang;
        std::filesystem::remove_all(dir);
    }
}
