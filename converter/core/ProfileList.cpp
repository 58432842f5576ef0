/*
 * Builds one list out of the catalogue and the user profiles, and turns stored references into
 * places in that list and back. Loading depends on its order: sort, give keys, set the border
 * between the two groups, append the user profiles, then translate the positions kept in
 * config.ini. An index holds until the list next changes, so the code that inserts or removes
 * profiles settles what depends on the old places first and works out the current index anew. The
 * queue's items are brought into line separately, through their keys.
 */
#include "converter/core/ProfileList.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"
#include "platform/Exceptions.h"
#include "platform/IniFiles.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <map>
#include <random>

namespace converter {

namespace {

const char* const kProFiles = "ProFiles";
const char* const kDefault = "Default";
const char* const kNone = "none"; // "Index" of a user profile made from no catalogue entry

std::string SaveSection(int n) {
    return "Save_" + std::to_string(n);
}
std::string RecentKey(int k) {
    return "Recent_" + std::to_string(k);
}

// A whole number (the form positions were stored in).
bool WholeNumber(const std::string& s, int& value) {
    // from_chars accepts neither leading blanks nor a plus sign, so both are taken off first; a
    // minus sign it reads itself.
    std::string t = TrimText(s);
    if (t.empty()) return false;
    const char* b = t.data();
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), value);
    // The whole text must be used up: "12abc" is refused, and so is a number too large for int.
    // With "12abc" value has already become 12, so it may be relied on only after true.
    return ec == std::errc() && p == t.data() + t.size();
}

// A decimal number written with "." or ",".
double ReadDecimal(const plat::TIniFile& ini, const std::string& section, const std::string& key, double def) {
    std::string t = TrimText(ini.ReadString(section, key, ""));
    // from_chars knows only the point, whatever the locale, so "29,97" becomes "29.97". A text
    // with two separators, such as "1,234.5", stops at the second one and gives def.
    for (char& c : t)
        if (c == ',') c = '.';
    if (t.empty()) return def;
    const char* b = t.data();
    if (*b == '+') ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size() ? v : def;
}

// Writing that must not stop a load: a read-only file keeps its old form.
template <class F> void TryWrite(F&& f) {
    // Only plat::Exception is held back here; anything else still reaches the caller.
    try {
        f();
    } catch (const plat::Exception& e) {
        std::fprintf(stderr, "Movanta: a profile list file cannot be written: %s\n", e.what());
    }
}

// Draws 64 random bits and writes them as 16 hex digits, 21 characters with the prefix, which fits
// the buffer. A key already in the list is drawn again. The generator is static, so it is seeded
// once and shared by later calls.
std::string NewUserKey(const TProfileList& list) {
    static std::mt19937_64 generator{std::random_device{}()};
    for (;;) {
        char text[32];
        snprintf(text, sizeof text, "user:%016llx", (unsigned long long)generator());
        if (list.IndexOfKey(text) < 0) return text;
    }
}

// The stored value of a profile reference: a key, or (an old file) a place
// in the list. "" for none.
std::string StoredReference(const std::string& value, const TProfileList& list) {
    // Keys start with "id:" or "user:", so they cannot be mistaken for a number. "3" gives the key
    // at place 3, while "id:12" comes back unchanged even when the list has no such profile;
    // callers look it up themselves.
    std::string t = TrimText(value);
    int n;
    if (t.empty() || t == "-1") return "";
    if (WholeNumber(t, n)) return list.KeyAt(n);
    return t;
}

// The catalogue entry a user section was made from: by key, or (an old
// file) by place; -1 for none.
int BaseOfSection(const std::string& index, const TProfileList& list) {
    // A number beyond the catalogue gives -1 even if a user profile stands there, because a base
    // has to be a catalogue entry. With LastCatalogueIndex 3, "3" gives 3 and "5" gives -1.
    int n;
    if (WholeNumber(index, n)) return list.IsCatalogueEntry(n) ? n : -1;
    int i = list.IndexOfKey(TrimText(index));
    return list.IsCatalogueEntry(i) ? i : -1;
}

// Writes "none" and not "-1" for a missing base: MergeUserProfiles takes "-1" for an empty section
// and would skip the profile.
std::string BaseReference(const TProfileList& list, int baseIndex) {
    return list.IsCatalogueEntry(baseIndex) ? list.Items[baseIndex].Key : kNone;
}

// The catalogue entry a profile stands on: itself, or for a user profile the
// entry whose ID it carries; -1 for none.
int CatalogueBaseOf(const TProfileList& list, int index) {
    // The lookup by ID works because a saved profile begins as a copy of its base and LayValues
    // leaves the ID alone.
    if (list.IsCatalogueEntry(index)) return index;
    if (!list.InRange(index)) return -1;
    int i = list.IndexOfKey(CatalogueKey(list.Items[index].ID));
    return list.IsCatalogueEntry(i) ? i : -1;
}

// Every field here is overwritten, also when its key is missing: it then gets the default given
// here, not the base entry's value. What survives from the base is what is not listed, such as ID
// and Format.
void ReadUserValues(const plat::TIniFile& ini, const std::string& s, TFormat& f) {
    f.Name = ini.ReadString(s, "Name", "");
    f.Icon = ini.ReadString(s, "Icon", "");
    f.categoryid = ini.ReadInteger(s, "categoryid", -1);
    f.Width = ini.ReadInteger(s, "Width", -1);
    f.Height = ini.ReadInteger(s, "Height", -1);
    f.Video_Bitrate = ini.ReadInteger(s, "Video_Bitrate", -1);
    f.Frame_Rate = ReadDecimal(ini, s, "Frame_Rate", -1);
    f.Sample_Rate = ini.ReadInteger(s, "Sample_Rate", -1);
    f.Audio_Bitrate = ini.ReadInteger(s, "Audio_Bitrate", -1);
    f.Channels = ini.ReadInteger(s, "Channels", -1);
    f.Interpolation = ini.ReadInteger(s, "Interpolation", -1);
    f.ResizeStyle = ini.ReadInteger(s, "ResizeStyle", -1);
    // Older files hold the aspect button's caption in the language it was
    // saved in ("Original", "オリジナル"): read as the source's aspect.
    f.Zoom = StoredZoomOfCaption(ini.ReadString(s, "Zoom", "1"));
    f.AudioEncoder = ini.ReadString(s, "AudioEncoder", "");
    f.VideoEncoder = ini.ReadString(s, "VideoEncoder", "");
    f.Norm = ini.ReadInteger(s, "Norm", -1);
    f.Formate = ini.ReadInteger(s, "Formate", -1);
    f.VBR = ini.ReadInteger(s, "VBR", -1);
    f.best = ini.ReadBool(s, "BEST", false);
    f.Deinterlace = ini.ReadBool(s, "DEINTER", false);
}

// The 64-bit fields of a profile take 32-bit values in User.ini.
int32_t Clamp32(int64_t v) {
    // 3000000000 is stored as 2147483647; a bare cast would turn it into a negative number.
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The section is erased first so that no key of its former profile lingers. The keys written must
// match those ReadUserValues reads, or a value is lost at the next load.
void WriteUserSection(plat::TIniFile& ini, const std::string& s, const std::string& index, const TFormat& f) {
    ini.EraseSection(s);
    ini.WriteString(s, "Index", index);
    ini.WriteString(s, "Key", f.Key);
    ini.WriteString(s, "Name", f.Name);
    ini.WriteInteger(s, "categoryid", f.categoryid);
    ini.WriteString(s, "Icon", f.Icon);
    ini.WriteInteger(s, "Width", f.Width);
    ini.WriteInteger(s, "Height", f.Height);
    ini.WriteInteger(s, "Video_Bitrate", Clamp32(f.Video_Bitrate));
    ini.WriteString(s, "Frame_Rate", FloatToDotText(f.Frame_Rate));
    ini.WriteInteger(s, "Sample_Rate", Clamp32(f.Sample_Rate));
    ini.WriteInteger(s, "Audio_Bitrate", Clamp32(f.Audio_Bitrate));
    ini.WriteInteger(s, "Channels", f.Channels);
    ini.WriteInteger(s, "Interpolation", f.Interpolation);
    ini.WriteInteger(s, "ResizeStyle", f.ResizeStyle);
    ini.WriteString(s, "Zoom", f.Zoom);
    ini.WriteString(s, "AudioEncoder", f.AudioEncoder);
    ini.WriteString(s, "VideoEncoder", f.VideoEncoder);
    ini.WriteInteger(s, "Norm", f.Norm);
    ini.WriteInteger(s, "Formate", f.Formate);
    ini.WriteInteger(s, "VBR", f.VBR);
    ini.WriteBool(s, "BEST", f.best);
    ini.WriteBool(s, "DEINTER", f.Deinterlace);
}

// Copies the editable values only. ID, Format and Key stay those of f, and CatalogueBaseOf and the
// search by Format depend on the first two.
void LayValues(TFormat& f, const TFormat& v) {
    f.Name = v.Name;
    f.categoryid = v.categoryid;
    f.Icon = v.Icon;
    f.Width = v.Width;
    f.Height = v.Height;
    f.Video_Bitrate = v.Video_Bitrate;
    f.Frame_Rate = v.Frame_Rate;
    f.Sample_Rate = v.Sample_Rate;
    f.Audio_Bitrate = v.Audio_Bitrate;
    f.Channels = v.Channels;
    f.Interpolation = v.Interpolation;
    f.ResizeStyle = v.ResizeStyle;
    f.Zoom = v.Zoom;
    f.AudioEncoder = v.AudioEncoder;
    f.VideoEncoder = v.VideoEncoder;
    f.Norm = v.Norm;
    f.Formate = v.Formate;
    f.VBR = v.VBR;
    f.best = v.best;
    f.Deinterlace = v.Deinterlace;
}

// Fills all the slots whatever the length of keys, so a short list overwrites old entries with
// "-1" and an empty one clears the history.
void WriteHistory(plat::TIniFile& ini, const std::vector<std::string>& keys) {
    for (int k = 1; k <= kHistoryLength; ++k) {
        const std::string& key = size_t(k - 1) < keys.size() ? keys[k - 1] : std::string();
        ini.WriteString(kProFiles, RecentKey(k), key.empty() ? "-1" : key);
    }
}

// The comparison is exact, including case. Without a match the result is 0, so 0 does not prove
// that the format was found; -1 comes back only for an empty list.
int FirstCatalogueEntryOf(const TProfileList& list, const std::string& format) {
    for (int i = 0; i <= list.LastCatalogueIndex; ++i)
        if (list.Items[i].Format == format) return i;
    return list.Empty() ? -1 : 0;
}

} // namespace

// The empty key is refused up front, as it stands for "no profile" in the history and in items.
int TProfileList::IndexOfKey(const std::string& AKey) const {
    if (AKey.empty()) return -1;
    for (int i = 0; i < Count(); ++i)
        if (Items[i].Key == AKey) return i;
    return -1;
}

std::string TProfileList::KeyAt(int AIndex) const {
    return InRange(AIndex) ? Items[AIndex].Key : std::string();
}

std::string CatalogueKey(int32_t AID) {
    return "id:" + std::to_string(AID);
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool IsUserProfileKey(const std::string& AKey) {
    return AKey.rfind("user:", 0) == 0;
}

// IDs 7, 9, 7 become "id:7", "id:9", "id:7#2". The suffix follows list order, so the entries must
// already be sorted.
void AssignCatalogueKeys(std::vector<TFormat>& AEntries) {
    std::map<int32_t, int> seen;
    for (TFormat& f : AEntries) {
        int n = ++seen[f.ID];
        f.Key = CatalogueKey(f.ID) + (n > 1 ? "#" + std::to_string(n) : "");
    }
}

TProfileLoad LoadProfileList(const std::string& ACatalogueFile, const std::string& AUserIni,
                             const std::string& AConfigIni, TProfileList& AList) {
    // Cleared before anything can fail, so a refused catalogue leaves no profiles of an earlier
    // load behind.
    AList.Clear();
    TProfileLoad r;
    TCatalogueParse parse = ReadCatalogueFile(ACatalogueFile);
    r.Status = parse.Status;
    if (parse.Status != TCatalogueStatus::csLoaded) {
        r.Error = parse.Status == TCatalogueStatus::csEmpty
                      ? "Profile catalogue " + ACatalogueFile + " lists no profile"
                      : parse.Error;
        return r;
    }
    SortAndRenumberCategories(parse.Entries);
    AssignCatalogueKeys(parse.Entries);
    AList.Items = std::move(parse.Entries);
    // Must be set before the merge: BaseOfSection asks IsCatalogueEntry, which compares with this
    // border.
    AList.LastCatalogueIndex = AList.Count() - 1;
    MergeUserProfiles(AUserIni, AList);
    // Comes last because a stored position may point at a user profile, which has no place until
    // the merge is done.
    MigrateProfileKeys(AConfigIni, AList);
    return r;
}

void MergeUserProfiles(const std::string& AUserIni, TProfileList& AList) {
    plat::TIniFile ini(AUserIni);
    for (int n = 1; n <= kMaxUserProfiles; ++n) {
        std::string s = SaveSection(n);
        // A gap does not end the loop: sections after an empty one are still read.
        std::string index = TrimText(ini.ReadString(s, "Index", "-1"));
        if (index == "-1") continue;
        int base = BaseOfSection(index, AList);
        TFormat f = base >= 0 ? AList.Items[base] : TFormat();
        ReadUserValues(ini, s, f);
        f.Key = TrimText(ini.ReadString(s, "Key", ""));
        // Sections read earlier are already in the list, so a key that occurs twice stays with the
        // first section and the second gets a new one.
        if (!IsUserProfileKey(f.Key) || AList.IndexOfKey(f.Key) >= 0) {
            f.Key = NewUserKey(AList);
            TryWrite([&] { ini.WriteString(s, "Key", f.Key); });
        }
        int place;
        // Only a position is rewritten. One that names no catalogue entry becomes "none", which
        // keeps the section from being taken for an empty one at the next load.
        if (WholeNumber(index, place)) TryWrite([&] { ini.WriteString(s, "Index", BaseReference(AList, base)); });
        AList.Items.push_back(std::move(f));
    }
}

void MigrateProfileKeys(const std::string& AConfigIni, const TProfileList& AList) {
    plat::TIniFile ini(AConfigIni);
    int n;
    std::string d = ini.ReadString(kProFiles, kDefault, "");
    // A place outside the list is clamped here, once, and kept as the key of
    // the profile it lands on (read as a place later, it would follow
    // whichever profile is last).
    if (WholeNumber(d, n) && !AList.Empty())
        TryWrite([&] { ini.WriteString(kProFiles, kDefault, AList.KeyAt(std::clamp(n, 0, AList.Count() - 1))); });
    bool positions = false;
    for (int k = 1; k <= kHistoryLength; ++k)
        if (WholeNumber(ini.ReadString(kProFiles, RecentKey(k), "-1"), n) && n != -1) positions = true;
    // One position is enough to rewrite the whole history. The old values are read completely
    // before the first write; those that are keys already pass through unchanged. If place 2 holds
    // "id:7", then "2", "id:9", "-1" become "id:7", "id:9", "-1".
    if (positions) TryWrite([&] { WriteHistory(ini, ReadHistory(AConfigIni, AList)); });
}

int FreshInstallProfile(const TProfileList& AList) {
    if (AList.Empty()) return -1;
    // Ignores case and outer blanks in the catalogue's text; b itself must be given in lower case.
    auto is = [](const std::string& a, const char* b) { return LowerAscii(TrimText(a)) == b; };
    for (int i = 0; i <= AList.LastCatalogueIndex && i < AList.Count(); ++i) {
        const TFormat& f = AList.Items[i];
        if (is(f.Format, ".mp4") && is(f.VideoEncoder, "h264") && is(f.AudioEncoder, "aac")) return i;
    }
    const int mp4 = FirstCatalogueEntryOf(AList, ".mp4");
    return mp4 >= 0 ? mp4 : 0;
}

int ReadDefaultProfile(const std::string& AConfigIni, const TProfileList& AList) {
    if (AList.Empty()) return -1;
    plat::TIniFile ini(AConfigIni);
    std::string value = TrimText(ini.ReadString(kProFiles, kDefault, ""));
    int n = FreshInstallProfile(AList);
    if (!WholeNumber(value, n)) {
        int i = AList.IndexOfKey(value);
        // The fallback is worked out again because a failed WholeNumber may have changed n.
        n = i >= 0 ? i : FreshInstallProfile(AList);
    }
    // A number can still turn up here when the migration could not write the file. With 30
    // profiles "40" gives 29 and "-5" gives 0.
    return std::clamp(n, 0, AList.Count() - 1);
}

void WriteDefaultProfile(const std::string& AConfigIni, const TProfileList& AList, int AIndex) {
    if (!AList.InRange(AIndex)) return;
    plat::TIniFile ini(AConfigIni);
    ini.WriteString(kProFiles, kDefault, AList.KeyAt(AIndex));
}

// The result has one element for each slot, gaps included; RecordProfilePick indexes it without
// checking its size.
std::vector<std::string> ReadHistory(const std::string& AConfigIni, const TProfileList& AList) {
    plat::TIniFile ini(AConfigIni);
    std::vector<std::string> keys;
    for (int k = 1; k <= kHistoryLength; ++k)
        keys.push_back(StoredReference(ini.ReadString(kProFiles, RecentKey(k), "-1"), AList));
    return keys;
}

// Gaps and keys of vanished profiles drop out, so a place in the result is not a history slot
// number.
std::vector<int> HistoryIndexes(const std::vector<std::string>& AHistory, const TProfileList& AList) {
    std::vector<int> r;
    for (const std::string& key : AHistory) {
        int i = AList.IndexOfKey(key);
        if (i >= 0) r.push_back(i);
    }
    return r;
}

void ClearHistory(const std::string& AConfigIni) {
    plat::TIniFile ini(AConfigIni);
    WriteHistory(ini, {});
}

bool RecordProfilePick(const std::string& AConfigIni, const TProfileList& AList, int AIndex, int& ACurrentIndex) {
    if (!AList.InRange(AIndex) || AIndex == ACurrentIndex) return false;
    const std::string key = AList.KeyAt(AIndex);
    std::vector<std::string> old = ReadHistory(AConfigIni, AList);
    std::vector<std::string> history{key};
    // Takes the 15 newest old entries, so the sixteenth falls off. With history A, B, C a pick of
    // B gives B, A, gap, C.
    for (int k = 0; k + 1 < kHistoryLength; ++k)
        history.push_back(old[k] == key ? std::string() : old[k]);
    // Set before the writes, so the pick holds for this run even if the file raises.
    ACurrentIndex = AIndex;
    plat::TIniFile ini(AConfigIni);
    ini.WriteString(kProFiles, kDefault, key);
    WriteHistory(ini, history);
    return true;
}

int SaveUserProfile(const std::string& AUserIni, TProfileList& AList, int ABaseIndex, const TFormat& AValues,
                    int& ACurrentIndex) {
    if (!AList.InRange(ABaseIndex)) return -1;
    // Taken before the insertion, which moves each user profile down by one place.
    const std::string currentKey = AList.KeyAt(ACurrentIndex);
    TFormat f = AList.Items[ABaseIndex];
    LayValues(f, AValues);
    f.Key = NewUserKey(AList);
    plat::TIniFile ini(AUserIni);
    // Runs from the oldest section upwards in age, 17 to 18 first, so each section is copied
    // before it is overwritten. Erasing the target keeps keys that the source lacks from
    // surviving, and copying key by key also carries along keys this code does not know.
    for (int n = kMaxUserProfiles - 1; n >= 1; --n) {
        const std::string from = SaveSection(n), to = SaveSection(n + 1);
        ini.EraseSection(to);
        for (const std::string& key : ini.ReadSection(from))
            ini.WriteString(to, key, ini.ReadString(from, key, ""));
    }
    WriteUserSection(ini, SaveSection(1), BaseReference(AList, CatalogueBaseOf(AList, ABaseIndex)), f);
    const int first = AList.LastCatalogueIndex + 1;
    // The list changes only after the file is written: if a write raises, the list and
    // ACurrentIndex stay as they were.
    AList.Items.insert(AList.Items.begin() + first, std::move(f));
    if (AList.UserCount() > kMaxUserProfiles) AList.Items.pop_back();
    if (!currentKey.empty()) {
        int i = AList.IndexOfKey(currentKey);
        // With 30 catalogue entries a current index of 31 becomes 32, while one inside the
        // catalogue stays. An index that named nothing before is left untouched.
        ACurrentIndex = i >= 0 ? i : (AList.CatalogueCount() > 0 ? 0 : first);
    }
    return first;
}

void ClearUserProfiles(const std::string& AUserIni, const std::string& AConfigIni, TProfileList& AList,
                       int& ACurrentIndex) {
    // Must come before the list is cut, since it reads the Format of the profile about to go.
    if (AList.IsUserProfile(ACurrentIndex))
        ACurrentIndex = FirstCatalogueEntryOf(AList, AList.Items[ACurrentIndex].Format);
    else if (ACurrentIndex > AList.LastCatalogueIndex)
        ACurrentIndex = AList.CatalogueCount() > 0 ? 0 : -1;
    // What the files name, read while the user profiles are still listed.
    const bool withConfig = !AConfigIni.empty();
    bool defaultGoes = false;
    std::vector<std::string> history;
    bool historyGoes = false;
    if (withConfig) {
        plat::TIniFile config(AConfigIni);
        const std::string stored = TrimText(config.ReadString(kProFiles, kDefault, ""));
        defaultGoes = AList.IsUserProfile(AList.IndexOfKey(stored));
        history = ReadHistory(AConfigIni, AList);
        for (std::string& key : history)
            if (AList.IsUserProfile(AList.IndexOfKey(key))) {
                key.clear();
                historyGoes = true;
            }
    }
    // The list first: it is right even when a file below cannot be written.
    AList.Items.resize(AList.CatalogueCount());
    if (!AUserIni.empty()) {
        plat::TIniFile ini(AUserIni);
        for (int n = 1; n <= kClearedUserSections; ++n)
            ini.EraseSection(SaveSection(n));
    }
    if (!withConfig) return;
    plat::TIniFile config(AConfigIni);
    // The range test covers a list that is now empty and has no key to store.
    if (defaultGoes && AList.InRange(ACurrentIndex))
        config.WriteString(kProFiles, kDefault, AList.KeyAt(ACurrentIndex));
    // The removed profiles leave "-1" gaps in the history.
    if (historyGoes) WriteHistory(config, history);
}

void RepointItems(const TProfileList& AList, TDVDItemList& AItems) {
    auto repoint = [&](TDVDItem& item) {
        int i = AList.IndexOfKey(item.ProfileKey);
        // An item without a key names no profile and keeps its Index. With an empty list no
        // replacement exists: the key becomes empty and Index stays.
        if (i < 0 && !item.ProfileKey.empty()) {
            i = FirstCatalogueEntryOf(AList, item.EXT);
            item.ProfileKey = AList.KeyAt(i);
        }
        if (i >= 0) item.Index = i;
    };
    for (int k = 0; k < AItems.Count(); ++k) {
        TDVDItem& item = *AItems[k];
        repoint(item);
        for (auto& part : item.MergeItem)
            repoint(*part);
    }
}

} // namespace converter
