// The converter's list of output profiles (FormatList): the sorted
// catalogue, then up to 18 user profiles from User.ini, newest first; the
// profile keys of config.ini [ProFiles]; saving and clearing user profiles.
//
// Identity. Every profile has a stable Key (TFormat::Key): "id:" + ID for a
// catalogue entry (a repeated ID gets "#2", "#3", ... in list order), and
// "user:" + a token of its own for a user profile. Everything stored names
// profiles by key, so saving or clearing user profiles (which moves the
// user profiles in the list) never makes a stored choice name another
// profile:
// * config.ini [ProFiles] "Default" (the chosen profile) and "Recent_1" to
//   "Recent_16" (the history, newest first; "-1" for none) hold keys;
// * User.ini "Save_n" holds "Index" = the key of the catalogue entry the
//   profile was made from ("none" when it has none; "-1" or a missing key:
//   an empty section) and "Key" = the profile's own key.
// Files written with positions (a whole number in those keys) still read:
// the number is taken as a place in the list just loaded and rewritten as
// that profile's key when the list is loaded (MigrateProfileKeys).
//
// The rest of User.ini is as before: sections "Save_1" (newest) to
// "Save_18", keys "Name", "categoryid", "Icon", "Width", "Height",
// "Video_Bitrate", "Frame_Rate" (a decimal number, written with ".", read
// with "." or ","), "Sample_Rate", "Audio_Bitrate", "Channels",
// "Interpolation", "ResizeStyle", "Zoom" ("1"), "AudioEncoder",
// "VideoEncoder", "Norm", "Formate", "VBR", "BEST", "DEINTER" (Booleans as
// "1"/"0"); numbers default to -1, texts to "".
//
// Main thread only; no widgets. INI writes raise plat::Exception when the
// file cannot be written.
#pragma once

#include "converter/core/ProfileCatalogue.h"
#include "shell/model/MyType.h"

#include <string>
#include <vector>

namespace converter {

constexpr int kMaxUserProfiles = 18;
constexpr int kHistoryLength = 16;
// Sections erased when the custom page is cleared ("Save_1" to "Save_20").
constexpr int kClearedUserSections = 20;

// FormatList and LastCatalogueIndex.
struct TProfileList {
    std::vector<TFormat> Items;
    int LastCatalogueIndex = -1; // -1: no catalogue entry

    int Count() const { return int(Items.size()); }
    bool Empty() const { return Items.empty(); }
    int CatalogueCount() const { return LastCatalogueIndex + 1; }
    int UserCount() const { return Count() - CatalogueCount(); }
    bool InRange(int AIndex) const { return AIndex >= 0 && AIndex < Count(); }
    bool IsCatalogueEntry(int AIndex) const { return AIndex >= 0 && AIndex <= LastCatalogueIndex; }
    bool IsUserProfile(int AIndex) const { return AIndex > LastCatalogueIndex && AIndex < Count(); }
    // Index of the profile with that key, -1 when none (and for "").
    int IndexOfKey(const std::string& AKey) const;
    // The key at an index, "" when out of range.
    std::string KeyAt(int AIndex) const;
    void Clear() {
        Items.clear();
        LastCatalogueIndex = -1;
    }
};

std::string CatalogueKey(int32_t AID);
bool IsUserProfileKey(const std::string& AKey);

// Gives the catalogue entries their keys (see the head of this file).
void AssignCatalogueKeys(std::vector<TFormat>& AEntries);

struct TProfileLoad {
    TCatalogueStatus Status = TCatalogueStatus::csMissing;
    std::string Error; // English, for the log; empty when loaded
    bool Loaded() const { return Status == TCatalogueStatus::csLoaded; }
};

// Loading (TConverter_form.LoadFormat without the menu pages): empties the
// list, reads the catalogue file, sorts and renumbers it, gives the keys,
// appends the user profiles of AUserIni and turns positions stored in
// AUserIni and AConfigIni into keys. A catalogue that is missing,
// malformed or empty is refused: the list stays empty and the status says
// why; the caller ends the program (the profiles cannot be shown or
// indexed without one).
TProfileLoad LoadProfileList(const std::string& ACatalogueFile, const std::string& AUserIni,
                             const std::string& AConfigIni, TProfileList& AList);

// Appends the user profiles of User.ini (sections "Save_1" to "Save_18" in
// that order, those whose "Index" is not -1) after the catalogue. A profile
// whose "Index" names a catalogue entry starts as a copy of it; otherwise
// it starts empty. A section without "Key" gets a fresh key, and a
// position in "Index" becomes the entry's key; both are written back (a
// file that cannot be written leaves the keys for this run only).
void MergeUserProfiles(const std::string& AUserIni, TProfileList& AList);

// Rewrites "Default" and "Recent_k" values that are positions (whole
// numbers other than -1) as the keys of the profiles at those places; a
// "Default" outside the list is clamped into it first (so that it stays on
// one profile after saves and clears). Nothing is written when there is none.
void MigrateProfileKeys(const std::string& AConfigIni, const TProfileList& AList);

// The chosen profile at start: the profile named by "Default"; for a
// missing value or one that names no profile FreshInstallProfile; a place
// outside the list is brought into it (negative: 0; past the end: the last
// entry). -1 only for an empty list, which must not be indexed.
// The profile of a fresh install: the first catalogue entry that makes MP4
// with H.264 and AAC (fast, and played nearly everywhere), else the first
// MP4 entry, else the first entry; -1 for an empty list.
int FreshInstallProfile(const TProfileList& AList);
int ReadDefaultProfile(const std::string& AConfigIni, const TProfileList& AList);
void WriteDefaultProfile(const std::string& AConfigIni, const TProfileList& AList, int AIndex);

// The 16 history values, newest first: keys ("" for none). Positions read
// as the keys of their places ("" outside the list).
std::vector<std::string> ReadHistory(const std::string& AConfigIni, const TProfileList& AList);
// The indexes of the history entries that name a profile, in history order
// (a profile may stand more than once).
std::vector<int> HistoryIndexes(const std::vector<std::string>& AHistory, const TProfileList& AList);
// All 16 history keys to "-1".
void ClearHistory(const std::string& AConfigIni);

// A pick of profile AIndex: when it is not the current profile, it becomes
// ACurrentIndex and "Default", and the history moves down by one (an entry
// naming it leaves a "-1" gap) with it as "Recent_1". True when it changed.
bool RecordProfilePick(const std::string& AConfigIni, const TProfileList& AList, int AIndex, int& ACurrentIndex);

// Saves a user profile made from the profile at ABaseIndex with AValues laid
// over it: Name, categoryid, Icon, Width, Height, Video_Bitrate,
// Frame_Rate, Sample_Rate, Audio_Bitrate, Channels, Interpolation,
// ResizeStyle, Zoom, AudioEncoder, VideoEncoder, Norm, Formate, VBR, best,
// Deinterlace. User.ini's sections 1 to 17 move to 2 to 18 and the new
// profile becomes "Save_1"; in the list it stands first after the catalogue
// (with 18 user profiles the oldest is dropped). ACurrentIndex keeps naming
// the profile it named (the first catalogue entry when that was the
// dropped one). Returns the new profile's index, -1 (nothing written) when
// ABaseIndex names no profile.
int SaveUserProfile(const std::string& AUserIni, TProfileList& AList, int ABaseIndex, const TFormat& AValues,
                    int& ACurrentIndex);

// Clears the custom page: the user profiles leave the list and User.ini's
// sections "Save_1" to "Save_20" are erased. When ACurrentIndex named a
// user profile it becomes the first catalogue entry of the same Format
// (else the first entry), and "Default" is rewritten when it named a user
// profile; history entries naming user profiles become "-1" gaps. The list
// and the index are changed before any file is written (an INI that cannot
// be written raises, the list stays cleared). An empty file name skips that
// file.
void ClearUserProfiles(const std::string& AUserIni, const std::string& AConfigIni, TProfileList& AList,
                       int& ACurrentIndex);

// After the list changed: every item (and every part of a merged row) gets
// the Index of its ProfileKey; an item whose profile is gone is given the
// first catalogue entry of its EXT (else the first entry) as Index and key.
void RepointItems(const TProfileList& AList, TDVDItemList& AItems);

} // namespace converter
