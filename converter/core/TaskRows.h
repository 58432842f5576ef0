// The converter's task list as rows, without widgets: the scroll range, the
// rows in view, and per row the ordered list of what is drawn where (the
// background, texts, the thumbnail, icon frames of the picture strips,
// badges, the progress bar, the play symbol), which converter/TaskListView
// paints. Also the masked picture blend of the play symbol.
//
// Rows are 935 x 152 pixels in a list of 945 x 515; rectangles are left,
// top, right, bottom inside the row. Texts are single-line, vertically
// centred and clipped to their rectangle.
//
// Main thread only (painting and the list's hot spots).
#pragma once

#include "platform/Bitmap.h"

#include <functional>
#include <string>
#include <vector>

struct TDVDItem;

namespace converter {

// A rectangle: left, top, right, bottom (right and bottom outside it).
struct TRowRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRowRect&) const = default;
};

constexpr int kRowWidth = 935, kRowHeight = 152;
constexpr int kListWidth = 945, kListHeight = 515;
constexpr int kMaxRowsDrawn = 7;
constexpr plat::TColor kListColour = 15856113;
// Text colours (0x00BBGGRR), each at least 4.5:1 against the rows' light
// ground and, for the progress text, against the progress bar over it.
constexpr plat::TColor kRowTextColour = 3289650;       // dark grey
constexpr plat::TColor kProgressTextColour = 0x4A240E; // navy
constexpr plat::TColor kClipsTextColour = 0x000080;    // dark red
constexpr int kProgressBarHeight = 113, kProgressBarWidth = 765, kProgressAlpha = 150;
constexpr int kPlayLeft = 58, kPlayTop = 27, kPlayOpacity = 130;
// The empty list's drop box (centred) and its colours (RGB).
constexpr int kDropBoxWidth = 394, kDropBoxHeight = 216;
constexpr uint32_t kDropBoxHover = 0x0097ED, kDropBoxIdle = 0x4ABFFF;

// The row a hot spot is hovered in (-1: none), written by the list's
// mouse handling; at most one holds a row at a time.
struct TRowHover {
    int Close = -1, Rename = -1, Copy = -1, Gpu = -1, Info = -1, Clip = -1, Rotate = -1, Crop = -1, Effect = -1,
        Water = -1, Meta = -1, Play = -1, Subtitle = -1, Audio = -1, AddSubtitle = -1, SubtitleMode = -1, AddAudio = -1;
    void Clear() { *this = TRowHover(); }
};
TRowHover& RowHover();

// The scroll bar's range for n items: MaxHeight n x 152 + 1 when the rows
// are higher than 512 (ShowHeight kept), else both 515.
struct TScrollRange {
    bool Scrolls = false;
    int MaxHeight = kListHeight;
    int ShowHeight = kListHeight; // only set when !Scrolls
};
TScrollRange ListScrollRange(int ACount);

// The rows in view at scroll position APosition: the first index and its
// top in the list (1 - APosition mod 152), at most 7, never past the end.
struct TRowsInView {
    int First = 0, Count = 0, Top = 1;
};
TRowsInView RowsInView(int ACount, int APosition);

// The empty list's drop box: its rectangle in a list of AWidth x AHeight,
// whether a point is inside (strictly), and the text rectangle below it.
TRowRect DropBoxRect(int AWidth, int AHeight);
bool InsideDropBox(int AWidth, int AHeight, int AX, int AY);
TRowRect DropTextRect(int AWidth, int AHeight);

// The language texts a row shows.
struct TRowTexts {
    std::string Source = "Source:";  // string_0018
    std::string Output = "Output:";  // string_0019
    std::string Unknown = "Unknown"; // string_0028
    std::string Clips = "clips";     // string_0694
    std::string Done = "Completed";  // string_0504
    std::string NoTrack = "None";    // string_0004 (no stream at all)
    std::string NoChoice = "Off";    // string_0005 (none chosen)
};

// One step of drawing a row.
struct TRowOp {
    enum TKind { okPicture, okText, okThumbnail, okProgress, okPlay, okTimeIcon } Kind = okPicture;
    TRowRect Rect{};                                    // destination (left, top, right, bottom)
    std::string Picture;                                // okPicture: the strip's name
    int FrameLeft = 0, FrameWidth = 0, FrameHeight = 0; // the strip's frame
    std::string Text;                                   // okText
    plat::TColor Colour = kRowTextColour;
    int FontHeight = 15;
    bool Centered = false, Ellipsis = false;
};

struct TRowState {
    bool Current = false;   // the row is CurrentItemIndex
    bool Running = false;   // a run is in progress (Cancel shows)
    bool CopyBadge = false; // isCopy for the item and its EXT
    bool GpuBadge = false;  // isGpu (when not CopyBadge)
};

// The steps of row ARow (its index) for AItem, in drawing order. ATextWidth
// measures a text in the row font (the output name's width is stored in the
// item's output_name_width).
std::vector<TRowOp> LayoutRow(TDVDItem& AItem, int ARow, const TRowState& AState, const TRowHover& AHover,
                              const TRowTexts& ATexts, const std::function<int(const std::string&)>& ATextWidth);

// The tool icons' frame: 84 during a run, else 28 hovered, 56 with the
// edit, 0.
int ToolFrame(bool ARunning, bool AHovered, bool AHasEdit);

// The rename icon's left edge (20 x 20, drawn after the output name): the
// name's width + 620, at most 868. The list's hot spot uses the same edge.
int RenameIconLeft(int AOutputNameWidth);

// The subtitle box's text of an item (its chosen entry as "<n>-<name>").
std::string SubtitleBoxText(const TDVDItem& AItem, const TRowTexts& ATexts);
std::string AudioBoxText(const TDVDItem& AItem, const TRowTexts& ATexts);

// Blends APicture onto ADest at (ALeft, ATop) through AMask (same size as
// the picture: the shared part is used): a mask pixel of 0,0,0 leaves the
// destination; otherwise w = (mask grey - (255 - opacity x 2.55)) / 255 (0
// when negative) and each channel becomes round(p x w) + round((1 - w) x d),
// limited to 0 .. 255. Pixels outside ADest are skipped. All three are
// 24-bit pictures; other formats are left alone.
void MaskBlendPicture(const plat::TBitmap& APicture, const plat::TBitmap& AMask, plat::TBitmap& ADest, int ALeft,
                      int ATop, int AOpacity);

} // namespace converter
