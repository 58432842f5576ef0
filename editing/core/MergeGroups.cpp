/*
 * Turns the bars and tiles of a layout into merged rows of the task list, and keeps a layout in
 * step with that list. A tile is tied to its list item only by file name, and to its bar by a
 * bar_id equal to the bar's Index. Order is therefore rebuilt by sorting on the stored numbers
 * whenever it is needed, and the vectors of bars and tiles hold borrowed pointers into the engine.
 * Building rows starts by dissolving the old ones, so the same layout can be confirmed again after
 * changes.
 */
#include "editing/core/MergeGroups.h"

#include "editing/core/Plays.h"
#include "platform/Bitmap.h"
#include "shell/model/MergeFrame.h"
#include "shell/model/MyType.h"
#include "shell/model/ViewHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

namespace editing {

namespace {

// Null stays null, so an item without a picture is copied as one.
std::unique_ptr<plat::TBitmap> CopyPicture(const plat::TBitmap* APicture) {
    if (!APicture) return nullptr;
    auto copy = std::make_unique<plat::TBitmap>();
    copy->Assign(*APicture);
    return copy;
}

// Copies the fields tiles and bars share; what belongs to one kind is set in CopyPlayer. A field
// added to TPlay has to be added here too, or copies lose it silently.
void CopyCommon(const plays::TPlay& s, plays::TPlay& d) {
    d.isDead = s.isDead;
    d.mouse_down = s.mouse_down;
    d.select = s.select;
    d.ismove = s.ismove;
    d.Index = s.Index;
    d.is_Rect = s.is_Rect;
    d.is_show = s.is_show;
    d.show_py = s.show_py;
    d.name = s.name;
    d.bar_id = s.bar_id;
    d.bar_index = s.bar_index;
    d.bar_py = s.bar_py;
    d.bar_px = s.bar_px;
    d.x = s.x;
    d.y = s.y;
    d.z = s.z;
    d.oldx = s.oldx;
    d.oldy = s.oldy;
}

// The file names the list offers: its offered items and the members of its
// merged rows (OK dissolves those rows before it groups again).
std::set<std::string> OfferedNames(const TDVDItemList& AList) {
    std::set<std::string> names;
    for (int i = 0; i < AList.Count(); ++i) {
        const TDVDItem& it = *AList.Items(i);
        if (OffersForMerge(it)) names.insert(it.S_file);
        // Members are taken without the tick test, so the tiles of an existing group stay.
        if (it.Merge)
            for (const auto& m : it.MergeItem)
                names.insert(m->S_file);
    }
    return names;
}

// The tiles on a bar in their position order.
std::vector<plays::TPlayer*> TilesOn(const plays::TPlayEngine& AEngine, int ABar) {
    std::vector<plays::TPlayer*> tiles;
    for (int i = 0; i < AEngine.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(AEngine.Plays.Get(i)); t && t->bar_id == ABar) tiles.push_back(t);
    // Stable, so tiles with the same bar_index keep the engine's order.
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const plays::TPlayer* a, const plays::TPlayer* b) { return a->bar_index < b->bar_index; });
    return tiles;
}

// The joined output's sound and subtitles on the merged row. Each part is
// converted with its member's chosen sound track and the parts are joined
// into one sound track (a member without sound gives silence); the join
// writes no subtitles. So the row shows the first member with sound: its
// chosen track, ticked; with no member with sound, and for subtitles,
// "Off".
void ShowJoinedTracks(TDVDItem& g, const TDVDItemList& AList, const std::vector<int>& AMembers,
                      const std::string& ANoneText) {
    // Leaves exactly one entry in each list, the slot that SetStrings(0, ...) fills below.
    // Whatever the profile or the defaults put there is dropped.
    for (plat::TStringList* l : {&g.Audio_list, &g.Audio_lan_list, &g.Subtitle_list, &g.Subtitle_lan_list}) {
        l->Clear();
        l->Add(ANoneText);
    }
    g.Audio_list_check = {false};
    g.Subtitle_list_check = {false};
    g.Audio_index = g.Subtitle_index = -1;
    for (int i : AMembers) {
        const TDVDItem& m = *AList.Items(i);
        // Passes over a member with no track chosen or an index outside its list. If the first
        // member has -1 and the second 2, the second's track 2 becomes the row's only entry, at
        // index 0.
        if (m.Audio_index < 0 || m.Audio_index >= m.Audio_list.Count()) continue;
        g.Audio_list.SetStrings(0, m.Audio_list[m.Audio_index]);
        // The language list can be shorter than the track list; the language is then left blank.
        g.Audio_lan_list.SetStrings(0, m.Audio_index < m.Audio_lan_list.Count() ? m.Audio_lan_list[m.Audio_index]
                                                                                : std::string());
        g.Audio_list_check = {true};
        g.Audio_index = 0;
        return;
    }
}

} // namespace

// The two engines must be different objects, because ADest is cleared before ASource is read.
void CopyPlayer(const plays::TPlayEngine& ASource, plays::TPlayEngine& ADest) {
    ADest.Clear();
    for (int i = 0; i < ASource.Plays.Count(); ++i) {
        const plays::TPlay* item = ASource.Plays.Get(i);
        std::unique_ptr<plays::TPlay> copy;
        // The dynamic type decides which class is rebuilt; an item that is neither tile nor bar is
        // left out.
        if (const auto* t = dynamic_cast<const plays::TPlayer*>(item)) {
            auto c = std::make_unique<plays::TPlayer>(CopyPicture(t->bmp.get()), CopyPicture(t->bmp_down.get()), t->x,
                                                      t->y, t->Index, t->name, t->Duration);
            c->Last = t->Last;
            copy = std::move(c);
        } else if (const auto* b = dynamic_cast<const plays::TBar*>(item)) {
            auto c = std::make_unique<plays::TBar>(CopyPicture(b->bmp.get()), CopyPicture(b->bmp_down.get()), b->x,
                                                   b->y, b->Index, b->name);
            c->Last = b->Last;
            c->time = b->time;
            c->count = b->count;
            c->insert_index = b->insert_index;
            c->px = b->px;
            copy = std::move(c);
        } else {
            continue;
        }
        // Must come before AddPlay, which takes the copy over. It carries bar_id and bar_index,
        // without which the copied tiles would belong to no bar.
        CopyCommon(*item, *copy);
        ADest.AddPlay(std::move(copy), false);
    }
    // Set last, so the copy ends with the source's number whatever happened to it while items were
    // added.
    ADest.count = ASource.count;
}

// Shared by OfferedNames and BuildMergeGroups, so tiles are kept and items are grouped by the same
// test.
bool OffersForMerge(const TDVDItem& AItem) {
    return AItem.check && !AItem.isDown && !AItem.Merge;
}

bool DropStaleTiles(plays::TPlayEngine& AEngine, const TDVDItemList& AList) {
    const std::set<std::string> offered = OfferedNames(AList);
    // Collected first and removed afterwards, so that removal does not shift the positions still
    // to be visited.
    std::vector<const plays::TPlay*> stale;
    for (int i = 0; i < AEngine.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(AEngine.Plays.Get(i)); t && !offered.count(t->name))
            stale.push_back(t);
    if (stale.empty()) return false;
    for (const plays::TPlay* t : stale)
        AEngine.RemovePlay(t);
    // The bars keep what is left, renumbered in order; the strip's numbers
    // close up.
    for (plays::TBar* bar : BarsInOrder(AEngine)) {
        // The bar's count and time are worked out afresh from the tiles left: positions 0 and 2
        // become 0 and 1. A bar that lost everything stays with zero for both. Bar numbers are not
        // closed up, since the tiles' bar_id refers to them.
        const std::vector<plays::TPlayer*> tiles = TilesOn(AEngine, bar->Index);
        bar->count = int(tiles.size());
        bar->time = 0;
        for (size_t k = 0; k < tiles.size(); ++k) {
            tiles[k]->bar_index = int(k);
            bar->time += tiles[k]->Duration;
        }
    }
    // Covers every tile, on a bar or not: Index values 0, 2, 5 become 0, 1, 2.
    std::vector<plays::TPlayer*> all;
    for (int i = 0; i < AEngine.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(AEngine.Plays.Get(i))) all.push_back(t);
    std::stable_sort(all.begin(), all.end(),
                     [](const plays::TPlayer* a, const plays::TPlayer* b) { return a->Index < b->Index; });
    for (size_t k = 0; k < all.size(); ++k)
        all[k]->Index = int(k);
    AEngine.count = AEngine.Plays.Count();
    return true;
}

std::vector<plays::TBar*> BarsInOrder(const plays::TPlayEngine& AEngine) {
    std::vector<plays::TBar*> bars;
    for (int i = 0; i < AEngine.Plays.Count(); ++i)
        if (auto* b = dynamic_cast<plays::TBar*>(AEngine.Plays.Get(i))) bars.push_back(b);
    std::stable_sort(bars.begin(), bars.end(),
                     [](const plays::TBar* a, const plays::TBar* b) { return a->Index < b->Index; });
    return bars;
}

double SizeTextToMB(const std::string& AText) {
    const size_t blank = AText.find(' ');
    if (blank == std::string::npos) return 0;
    // Everything after the first blank must match a unit exactly, case included, so a trailing
    // blank gives 0.
    const std::string number = AText.substr(0, blank), unit = AText.substr(blank + 1);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    // The whole number part must be read: "12x MB" gives 0. The finite test turns away "inf" and
    // "nan", which strtod accepts.
    if (end == number.c_str() || *end != '\0' || !std::isfinite(v)) return 0;
    if (unit == "KB") return v / 1024;
    if (unit == "MB") return v;
    if (unit == "GB") return v * 1024;
    return 0;
}

std::string GroupSizeText(double AMegabytes) {
    // 1536 gives "1.5 GB", 0.5 gives "512 KB", and 0 gives "0 KB".
    char buf[64];
    if (AMegabytes >= 1024)
        std::snprintf(buf, sizeof buf, "%.1f GB", AMegabytes / 1024);
    else if (AMegabytes >= 1)
        std::snprintf(buf, sizeof buf, "%.0f MB", AMegabytes);
    else // a small member is never "0 MB"
        std::snprintf(buf, sizeof buf, "%.0f KB", AMegabytes * 1024);
    return buf;
}

int64_t MergeMemberLength(const TDVDItem& AMember) {
    // A clip bound: digits after optional blanks.
    auto bound = [](const std::string& t) {
        size_t i = t.find_first_not_of(" \t");
        int64_t v = 0;
        // Stops at the first character that is no digit, so a blank text gives 0. The limit on v
        // is checked before each step, which keeps it below 10^15 and free of overflow however
        // long the text is.
        for (; i != std::string::npos && i < t.size() && t[i] >= '0' && t[i] <= '9' && v < 100000000000000LL; ++i)
            v = v * 10 + (t[i] - '0');
        return v;
    };
    // The clips "0,4000000" and "6000000,9000000" add up to 7000000. A reversed clip counts as 0
    // and does not shorten the others; a single clip is ignored here and left to StartTime and
    // EndTime.
    if (AMember.ClipList.Count() >= 2) {
        int64_t sum = 0;
        for (int c = 0; c < AMember.ClipList.Count(); ++c) {
            const std::string& clip = AMember.ClipList[c];
            const size_t comma = clip.find(',');
            if (comma != std::string::npos)
                sum += std::max<int64_t>(bound(clip.substr(comma + 1)) - bound(clip.substr(0, comma)), 0);
        }
        return sum;
    }
    // A range counts as a cut only if it starts after 0 or ends before FDuration; otherwise the
    // full length below applies.
    if (AMember.EndTime > AMember.StartTime && (AMember.StartTime > 0 || AMember.EndTime < AMember.FDuration))
        return AMember.EndTime - AMember.StartTime;
    return AMember.FDuration;
}

int BuildMergeGroups(const plays::TPlayEngine& ALayout, TDVDItemList& AList, const TMergeProfile& AProfile, bool& AWarn,
                     std::vector<int>& AGroups) {
    AWarn = false;
    AGroups.clear();
    // Every merged row is dissolved: its members go back to the end of the
    // list and are no longer parts.
    for (int i = 0; i < AList.Count();) {
        // i stays put after a row is dissolved, because the next item moves into its place. The
        // members returned to the end are reached later in the same loop.
        TDVDItem* row = AList.Items(i);
        if (!row->Merge) {
            ++i;
            continue;
        }
        // The pointers are noted before the call, as the row that lists its members is gone
        // afterwards.
        std::vector<TDVDItem*> members;
        for (auto& m : row->MergeItem)
            members.push_back(m.get());
        AList.DissolveMergedRow(i);
        for (TDVDItem* m : members)
            m->Merge_sub = false;
    }
    int last = -1;
    for (plays::TBar* bar : BarsInOrder(ALayout)) {
        // The live members, in bar order (one per file).
        std::vector<int> members;
        for (const plays::TPlayer* tile : TilesOn(ALayout, bar->Index)) {
            // The list is searched anew for each bar, since each finished row changes the indices.
            // Members taken by an earlier bar have left the list and cannot be used twice.
            for (int i = 0; i < AList.Count(); ++i) {
                const TDVDItem& it = *AList.Items(i);
                if (it.S_file == tile->name && OffersForMerge(it) &&
                    std::find(members.begin(), members.end(), i) == members.end()) {
                    members.push_back(i);
                    break;
                }
            }
        }
        // An empty bar warns as well. A lone member stays in the list as an ordinary item.
        if (members.size() < 2) {
            AWarn = true;
            continue;
        }
        auto row = std::make_unique<TDVDItem>();
        TDVDItem& g = *row;
        // Defaults first, then the profile, then the row's own values: each step overwrites the
        // one before, so the order must stay.
        InitAddedFileItem(g);
        if (AProfile.Profile) CopyProfileToItem(*AProfile.Profile, g);
        // The row's own rates are "as its parts": the parts' common rates
        // are decided when the run plans the row (a profile's fixed rates
        // would stop a copy of parts that agree).
        g.Video_Bitrate = g.Audio_Bitrate = g.Sample_Rate = -1;
        g.Frame_Rate = -1.0;
        g.Merge = true;
        g.Merge_index = bar->Index;
        g.Index = AProfile.Index;
        g.outname = g.OUTPUT = g.S_file = bar->name;
        g.check = true;
        g.isDown = false;
        g.Progress = 0;
        g.S_WIDTH = g.S_HEIGHT = -1;
        g.Title.Video.Width = g.Title.Video.Height = -1;
        g.S_EXT = AProfile.SourceKindText;
        g.DVDMAIN = true;
        // Needs the member indices as they are now, before the members leave the list.
        ShowJoinedTracks(g, AList, members, AProfile.NoneText);
        if (AProfile.Icon) {
            g.ico = std::make_unique<plat::TBitmap>();
            g.ico->Assign(*AProfile.Icon);
        }
        double source = 0, estimate = 0;
        // lowest starts high so that the first member with a picture replaces it.
        int32_t widest = 0, tallest = 0, lowest = 100000;
        int64_t duration = 0;
        for (int i : members) {
            const TDVDItem& m = *AList.Items(i);
            source += SizeTextToMB(m.Size_s);
            estimate += SizeTextToMB(m.Size_t);
            // A member without a picture has no say in the frame.
            if (m.S_WIDTH > 0 && m.S_HEIGHT > 0) {
                widest = std::max(widest, m.S_WIDTH);
                tallest = std::max(tallest, m.S_HEIGHT);
                lowest = std::min(lowest, m.S_HEIGHT);
            }
            duration += MergeMemberLength(m);
        }
        // With a range of 0 to the full length the row counts as uncut; each member's own cut is
        // already in the sum.
        g.FDuration = duration;
        g.StartTime = 0;
        g.EndTime = duration;
        g.CurrentDuration = g.TotalDuration = 0;
        g.length = FormatMicrosecondsHMS(duration);
        g.Size_s = GroupSizeText(source);
        // "700 MB" and "0.5 GB" add up to 1212 MB, shown as "1.2 GB". The source size stands in
        // only when no member has a readable estimate.
        g.Size_t = GroupSizeText(estimate > 0 ? estimate : source);
        // A size fixed by the profile wins. Without one the row takes the common frame, and if
        // that has no positive width the sizes stay at -1.
        if (g.Width == -1 && g.Height == -1) {
            const shell::TMergeFrame f = shell::MergeFrameSize(widest, tallest, lowest);
            if (f.Width > 0) {
                g.Width = g.S_WIDTH = f.Width;
                g.Height = g.S_HEIGHT = f.Height;
            }
        }
        // Kept because the next line gives the row away. Adding at the end leaves the member
        // indices valid for the move that follows.
        TDVDItem* r = row.get();
        AList.Add(std::move(row));
        AList.MoveIntoMergedRow(*r, members);
        // Looked up only after the move, which shifts the row: added at index 5, it ends at 3 once
        // members 0 and 2 have left.
        last = AList.IndexOf(r);
        AGroups.push_back(bar->Index);
    }
    return last;
}

} // namespace editing
