// What the converter's task list does with the mouse and the keyboard,
// without widgets: the hot spots of a row (which spot lies under a point,
// its hint key and cursor), the placement of an item's track menu, the
// check of a new output name, the current index after a removal, and the
// tick rules of the subtitle and audio track menus and their add buttons.
// converter/TaskListInput applies them to the window.
//
// Coordinates are those of the list (the paint box). The row under y is
// (y + scroll position - 1) div 152 (rounded down); its top is row x 152 -
// position. Hot spots of a row, x and y inside the row (y - top):
//
//   close          912 <= x < 926, 8 < y < 23      no hint
//   rename         B < x < B+20, 11 < y < 31        (B = min(name width + 620, 868); not with 2+ clips)
//   GPU badge      531 < x < 555, 79 < y < 114      (isGpu and not isCopy)
//   copy badge     531 < x <= 554, 79 < y < 103     (isCopy)
//   info .. meta   the seven tools at y 118 < y < 146
//   play           0 < x < 170, 1 < y < 113         no hint
//   subtitle box, add subtitle, subtitle mode, audio box, add audio at
//                  121 < y < 150
//
// They are tested in that order (close, rename, GPU, copy, info, clip,
// rotate, crop, effect, watermark, meta, play, subtitle box, add subtitle,
// subtitle mode, audio box, add audio); the first that holds wins. Three
// spots end the move without a repaint: the rename spot of an item with
// two or more clips, the copy spot of an item without the copy badge, and
// the subtitle-mode spot of an item without subtitles (which still shows
// its hint, without the hand cursor).
//
// Main thread only.
#pragma once

#include "converter/core/TaskRows.h"

#include <string>
#include <vector>

struct TDVDItem;
class TDVDItemList;

namespace converter {

enum class THotSpot {
    None,
    Close,
    Rename,
    Gpu,
    Copy,
    Info,
    Clip,
    Rotate,
    Crop,
    Effect,
    Water,
    Meta,
    Play,
    Subtitle,
    AddSubtitle,
    SubtitleMode,
    Audio,
    AddAudio
};

// The row under list point y at scroll position APosition, and a row's top.
int ListRowAt(int AY, int APosition);
int ListRowTop(int ARow, int APosition);

// What the hit test needs of an item.
struct TRowFacts {
    int Clips = 0;             // ClipList's count
    int OutputNameWidth = 0;   // output_name_width (set by the painting)
    bool CopyBadge = false;    // isCopy
    bool GpuBadge = false;     // isGpu (shown only without the copy badge)
    bool HasSubtitles = false; // Subtitle_list is not empty
};
TRowFacts RowFactsOf(const TDVDItem& AItem, bool ACopyBadge, bool AGpuBadge);

struct THotSpotHit {
    THotSpot Spot = THotSpot::None; // the spot that is hovered (None: none)
    const char* HintKey = nullptr;  // the hint's language key (nullptr: none)
    bool Hand = false;              // the hand cursor
    bool Repaint = true;            // the list is repainted
};
// The spot at (AX, AYInRow) of a row (AYInRow = y - the row's top).
THotSpotHit HotSpotAt(const TRowFacts& AFacts, int AX, int AYInRow);

// The hover state with ASpot hovered in ARow (every other index -1), and
// the spot a hover state holds for a row (None when none).
void SetHover(TRowHover& AHover, THotSpot ASpot, int ARow);
THotSpot HoveredSpot(const TRowHover& AHover, int ARow);

// The track menu's top in window coordinates: below the box (anchor + the
// box picture's height) when the menu of AEntries rows (at most 5 shown,
// ARowHeight each, plus the bottom shadow's height) ends inside the window,
// else above it (anchor + the shadow's height - the menu's height).
int TrackMenuTop(int AAnchorY, int AEntries, int ARowHeight, int AShadowHeight, int ABoxHeight, int AWindowHeight);

// The rename edit's width for an output name width.
int RenameEditWidth(int AOutputNameWidth);

// The check of a name typed into the rename edit for item ACurrent of the
// list. The text is trimmed (blanks, tabs, line ends at both ends); an empty
// name and one with '/' or a NUL character are refused, and so is a name
// that another item has as its outname (compared without regard to ASCII
// case); "\", ":", "*", "?", double quote, "<", ">" and "|" become "_".
enum class TRenameVerdict { Accepted, Invalid, Duplicate };
struct TRenameResult {
    TRenameVerdict Verdict = TRenameVerdict::Invalid;
    std::string Name; // the name to store (Accepted only)
};
TRenameResult CheckNewOutputName(const TDVDItemList& AList, int ACurrent, const std::string& AText);

// CurrentItemIndex after the item at AIndex was removed from a list that
// now holds ACountAfter items: the same position, the new last row, or -1
// when the list is empty.
int IndexAfterRemoval(int AIndex, int ACountAfter);

// The output extension lets several audio tracks be ticked (".mkv", ".mp4",
// ".mov", whole and without regard to case).
bool MultipleAudioTracks(const std::string& AExt);

// The tick rules of the track menus (on the item's lists; ARow is the
// clicked entry; AEnabled the rows' enabled state, one per entry, missing
// entries enabled). Out-of-range rows change nothing. The click rules run
// once per click (a double click: its first click, then the double-click
// rule). The double-click rules return whether they acted.
void SubtitleRowClick(TDVDItem& AItem, int ARow);
bool SubtitleRowDblClick(TDVDItem& AItem, int ARow, const std::vector<bool>& AEnabled);
void AudioRowClick(TDVDItem& AItem, int ARow);
bool AudioRowDblClick(TDVDItem& AItem, int ARow, const std::vector<bool>& AEnabled);

// An external file the user added, as its list entry ("* " + path).
std::string ExternalEntry(const std::string& APath);
// A subtitle file that was read: its entry appended ticked; it becomes
// Subtitle_index when none was chosen, and the only tick when subtitles are
// drawn (Sub_type false). No language entry is added.
void AddExternalSubtitle(TDVDItem& AItem, const std::string& APath);
// An audio file that opened with an audio stream 0: its entry appended as
// the only tick and Audio_index.
void AddExternalAudio(TDVDItem& AItem, const std::string& APath);

// Whether opening the player shows the one-time subtitle tip: the item has
// a chosen subtitle that is a stream of its file (neither ANoSubtitle nor
// AAddFile text, no "* " in it).
bool PlayShowsSubtitleTip(const TDVDItem& AItem, const std::string& ANoSubtitle, const std::string& AAddFile);

} // namespace converter
