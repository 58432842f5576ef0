// The merge window's decisions without widgets: copies of a layout, the
// tiles of the items the task list still offers, and OK's groups: every bar
// with two or more live members becomes one merged row whose members leave
// the task list, in bar order, with the merge frame size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDVDItemList;
struct TDVDItem;
struct TFormat;

namespace plat {
class TBitmap;
}

namespace plays {
class TPlayEngine;
class TBar;
} // namespace plays

namespace editing {

// ADest cleared and filled with deep copies (pictures included) of every
// item of ASource, in order.
void CopyPlayer(const plays::TPlayEngine& ASource, plays::TPlayEngine& ADest);

// Whether the task list offers the item to the merge window: ticked, not
// being downloaded and not itself a merged row.
bool OffersForMerge(const TDVDItem& AItem);

// Takes out every tile whose file the list no longer holds as an offered
// item or as a member of a merged row (removed or unticked items): from the
// strip and from the bars, whose counts, times and positions follow. True
// when a tile went.
bool DropStaleTiles(plays::TPlayEngine& AEngine, const TDVDItemList& AList);

// The bars in number order.
std::vector<plays::TBar*> BarsInOrder(const plays::TPlayEngine& AEngine);

// "700 MB" -> 700, "0.5 GB" -> 512, "900 KB" -> 0.88; 0 for a text that is
// no number and for another unit.
double SizeTextToMB(const std::string& AText);
// The group size text: one decimal and " GB" from 1024 MB, whole MB from
// 1 MB, else whole KB (a small member is never "0 MB").
std::string GroupSizeText(double AMegabytes);

// The length a member adds to its pack, in microseconds: the sum of its
// clips (ClipList "start,end" texts) when it is cut into two or more, its
// StartTime..EndTime when one cut is set, else its FDuration.
int64_t MergeMemberLength(const TDVDItem& AMember);

// What OK takes from the current profile and the language.
struct TMergeProfile {
    const TFormat* Profile = nullptr;    // the current profile (its fields go into the row)
    int32_t Index = 0;                   // CurrentFormatIndex
    std::string SourceKindText;          // "string_0419"
    std::string NoneText;                // "string_0005"
    const plat::TBitmap* Icon = nullptr; // the merged row's picture
};

// OK: dissolves every merged row of the list (members back at its end, no
// longer parts), then makes one merged row per bar with at least two live
// members (members in bar order), appended to the list. Returns the index
// of the last row made (-1: none) and sets AWarn when a bar had fewer than
// two live members; AGroups gets the bars' numbers that made rows.
int BuildMergeGroups(const plays::TPlayEngine& ALayout, TDVDItemList& AList, const TMergeProfile& AProfile, bool& AWarn,
                     std::vector<int>& AGroups);

} // namespace editing
