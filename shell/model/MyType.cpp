/*
 * Fills task items with their starting values and keeps them in an owning, ordered list. A file's
 * item gets its profile settings and creation values here, then enters a TDVDItemList, which frees
 * it unless Extract hands it out. Merging moves items from the list into a row's MergeItem, and
 * dissolving moves them back, so an item has one owner at a time. Removing entries shifts the
 * indexes behind them, while the items themselves stay at their addresses.
 */
#include "shell/model/MyType.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <string>

// Out of line: the owned bitmaps are complete here.
TDVDItem::~TDVDItem() = default;

// Copies output settings only. Index, the profile's place in FormatList, is not set here, and
// neither are the s_ fields that describe the source.
void CopyProfileToItem(const TFormat& AProfile, TDVDItem& AItem) {
    AItem.EXT = AProfile.Format;
    AItem.FourCC = AProfile.FourCC;
    AItem.PROFILE = AProfile.Name;
    AItem.ProfileKey = AProfile.Key;
    AItem.Width = AProfile.Width;
    AItem.Height = AProfile.Height;
    AItem.Video_Bitrate = AProfile.Video_Bitrate;
    AItem.Frame_Rate = AProfile.Frame_Rate;
    AItem.Sample_Rate = AProfile.Sample_Rate;
    AItem.Audio_Bitrate = AProfile.Audio_Bitrate;
    AItem.Channels = AProfile.Channels;
    AItem.Interpolation = AProfile.Interpolation;
    AItem.ResizeStyle = AProfile.ResizeStyle;
    AItem.Zoom = AProfile.Zoom;
    AItem.AudioEncoder = AProfile.AudioEncoder;
    AItem.VideoEncoder = AProfile.VideoEncoder;
    AItem.Norm = AProfile.Norm;
    AItem.Formate = AProfile.Formate;
}

void InitAddedFileItem(TDVDItem& AItem) {
    AItem.check = true;
    AItem.done = false;
    AItem.isDown = false;
    AItem.Audio_Volume = -1;
    AItem.Progress = 0;
    AItem._converter = "0";
    AItem.TimeString.clear();
    AItem.CurrentDuration = 0;
    AItem.TotalDuration = 0;
    AItem.DVDMAIN = false;
    AItem.Merge = false;
    AItem.Merge_sub = false;
    AItem.Metadata.clear();
    AItem.Subtitle_index = -1;
    AItem.StartTime = 0;
    // FDuration must already be set when this runs, otherwise the end time keeps the old value.
    AItem.EndTime = AItem.FDuration;
    AItem.Clip = false;
    AItem.ClipTotalDuration = 0;
    AItem.State = "Ready";
}

// Code that adds or removes a stream has to change all three containers of its kind together, or
// this turns false.
bool StreamListsConsistent(const TDVDItem& AItem) {
    const size_t a = static_cast<size_t>(AItem.Audio_list.Count());
    const size_t s = static_cast<size_t>(AItem.Subtitle_list.Count());
    return static_cast<size_t>(AItem.Audio_lan_list.Count()) == a && AItem.Audio_list_check.size() == a &&
           static_cast<size_t>(AItem.Subtitle_lan_list.Count()) == s && AItem.Subtitle_list_check.size() == s;
}

void TDVDItemList::CheckIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw plat::Exception("List index out of bounds (" + std::to_string(AIndex) + ")");
}

PDVDItem TDVDItemList::Items(int AIndex) const {
    CheckIndex(AIndex);
    return items_[static_cast<size_t>(AIndex)].get();
}

int TDVDItemList::Add(std::unique_ptr<TDVDItem> AItem) {
    // Refusing null here lets MoveIntoMergedRow treat an empty slot as one it has just moved out.
    if (!AItem) throw plat::Exception("A task list holds no empty entries");
    items_.push_back(std::move(AItem));
    return Count() - 1;
}

int TDVDItemList::IndexOf(const TDVDItem* AItem) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == AItem) return static_cast<int>(i);
    return -1;
}

void TDVDItemList::Delete(int AIndex) {
    Extract(AIndex).reset();
}

void TDVDItemList::Clear() {
    // Freed one by one from the end, so the list never holds a freed item.
    while (!items_.empty()) {
        std::unique_ptr<TDVDItem> last = std::move(items_.back());
        items_.pop_back();
    }
}

std::unique_ptr<TDVDItem> TDVDItemList::Extract(int AIndex) {
    CheckIndex(AIndex);
    std::unique_ptr<TDVDItem> item = std::move(items_[static_cast<size_t>(AIndex)]);
    // The emptied slot is erased at once, so no null entry remains and later items move down by
    // one.
    items_.erase(items_.begin() + AIndex);
    return item;
}

void TDVDItemList::MoveIntoMergedRow(TDVDItem& ARow, const std::vector<int>& AIndexes) {
    // The sorted copy serves only the checks; AIndexes keeps the merge order.
    std::vector<int> sorted = AIndexes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw plat::Exception("A merge group lists an item twice");
    // All checks finish before the first move, so an exception leaves the list and the row as they
    // were.
    for (int i : sorted) {
        CheckIndex(i);
        if (items_[static_cast<size_t>(i)].get() == &ARow) throw plat::Exception("A merged row cannot be its own part");
    }
    std::vector<std::unique_ptr<TDVDItem>> parts;
    // Slots are emptied but not yet erased, so the remaining indexes stay right. For A, B, C with
    // indexes 2, 0 the parts are C, A and the list keeps B.
    for (int i : AIndexes)
        parts.push_back(std::move(items_[static_cast<size_t>(i)]));
    std::erase_if(items_, [](const std::unique_ptr<TDVDItem>& p) { return !p; });
    for (auto& part : parts) {
        part->Merge_index = ARow.Merge_index;
        part->Merge_sub = true;
        ARow.MergeItem.push_back(std::move(part));
    }
}

bool TDVDItemList::DissolveMergedRow(int AIndex) {
    CheckIndex(AIndex);
    if (!items_[static_cast<size_t>(AIndex)]->Merge) return false;
    // Taken out first, so the row's slot is gone before its parts are appended: A, row, B with
    // parts C, D becomes A, B, C, D. The row is freed on return.
    std::unique_ptr<TDVDItem> row = Extract(AIndex);
    for (auto& part : row->MergeItem) {
        part->Progress = 0;
        part->done = false;
        part->Merge = false;
        items_.push_back(std::move(part));
    }
    row->MergeItem.clear();
    return true;
}
