// The trim window's arithmetic without widgets: the clock texts of the two
// time edits, the time track's positions, the clip texts, the clip list's
// cells and the size estimate that OK stores.
//
// Every conversion between a time and a place on the track is guarded: a
// duration of 0 or none (negative) puts every object at the track's start
// and gives the time 0; a time or place outside the track is clamped to it.
// A selection is only ever taken inside the file: both times within
// 0..duration and the start before the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDVDItem;

namespace editing {

// --- clock texts -------------------------------------------------------------------

// Microseconds of "hh:mm:ss" (the separator is the text's first character
// that is not a digit, so "00.00.10" is read too): exactly three parts, each
// of digits only and below 60. -1 for anything else ("", "1:2", "00:-5:00",
// "99:99:99", "00:00:00.5").
int64_t ParseClockText(const std::string& AText);
// "hh:mm:ss.ms" of a length: hours not wrapped, the milliseconds with at
// least two digits (5 ms ".05", 500 ms ".500"); a negative length shows 0.
std::string ClockTextMs(int64_t AMicroseconds);

// The selection typed into the two edits, taken only when both texts are
// clock texts: clamped to 0..ADuration, and only when the start is then
// before the end. False (AStart and AEnd untouched) otherwise, and always
// for a file without a duration.
bool TrimSelectionFromTexts(const std::string& AStartText, const std::string& AEndText, int64_t ADuration,
                            int64_t& AStart, int64_t& AEnd);

// --- the time track ----------------------------------------------------------------

// The track: 788 pixels for the file's duration; the playhead's Left runs
// 15..802, the start handle's from 8, the end handle's up to 809 (at least
// 14 pixels apart); the selection bar lies between them.
struct TTrimTrack {
    static constexpr int Length = 788;
    static constexpr int KnobMin = 15, KnobMax = 802;
    static constexpr int StartMin = 8, EndMax = 809;
    static constexpr int HandleGap = 14;
    static constexpr int HandleWidth = 13;
    static constexpr int BarMin = 21;

    int64_t Duration = 0; // microseconds

    bool HasDuration() const { return Duration > 0; }
    // Left of the playhead, the start handle and the end handle at a time.
    int KnobLeft(int64_t ATime) const;
    int StartLeft(int64_t ATime) const;
    int EndLeft(int64_t ATime) const;
    // The times at a Left of each (within 0..Duration).
    int64_t KnobTime(int ALeft) const;
    int64_t StartTime(int ALeft) const;
    int64_t EndTime(int ALeft) const;
    // The selection bar between the handles: its Left and Width.
    static int BarLeft(int AStartLeft) { return AStartLeft + HandleWidth; }
    static int BarWidth(int AStartLeft, int AEndLeft) { return AEndLeft - AStartLeft - HandleWidth; }
    // The times of a bar at ALeft with AWidth.
    int64_t BarStart(int ALeft) const;
    int64_t BarEnd(int ALeft, int AWidth) const;
    // The drag limits: the start handle between 8 and the end handle - 14,
    // the end handle between the start handle + 14 and 809, the playhead
    // within 15..802, the bar within 21..809.
    static int ClampStart(int ALeft, int AEndLeft);
    static int ClampEnd(int ALeft, int AStartLeft);
    static int ClampKnob(int ALeft);
    static int ClampBar(int ALeft, int AWidth);

private:
    int Place(int64_t ATime, int AOffset) const;
    int64_t Time(int ALeft, int AOffset) const;
};

// --- clips --------------------------------------------------------------------------

// "start,end" in decimal microseconds.
std::string ClipText(int64_t AStart, int64_t AEnd);
// The two times of a clip text; false when it is not "digits,digits".
bool ParseClipText(const std::string& AText, int64_t& AStart, int64_t& AEnd);

// The clip list: cells of 138 x 105, seven a row in the 985-pixel canvas;
// a thumbnail's picture (130 x 100) at (8 + 138 x column, 5 + 105 x row).
struct TClipGrid {
    static constexpr int CellWidth = 138, CellHeight = 105;
    static constexpr int Columns = 7;
    static constexpr int CanvasWidth = 985;
    static constexpr int BoxHeight = 117; // the scroll box
    static constexpr int ThumbWidth = 130, ThumbHeight = 100;

    // Rows the thumbnails fill; the canvas height (the box's with none).
    static int Rows(int ACount);
    static int CanvasHeight(int ACount);
    // The corner of a thumbnail's picture.
    static int PictureLeft(int AIndex) { return 8 + CellWidth * (AIndex % Columns); }
    static int PictureTop(int AIndex) { return 5 + CellHeight * (AIndex / Columns); }
    // The thumbnail under a point of the canvas, -1 for none: outside the
    // canvas, in the right margin beyond the seventh column, or past the
    // last thumbnail.
    static int IndexAt(int X, int Y, int ACount);
    // Whether the point lies on the thumbnail's delete cross.
    static bool OnCross(int X, int Y, int AIndex);
};

// --- OK: the size estimate and what the item stores ----------------------------------

// The profile and the switches the estimate reads.
struct TTrimEstimateProfile {
    int Width = -1, Height = -1; // -1: the source's
    std::string VideoEncoder;    // "", "-1" or AutoText: automatic
    std::string AutoText;        // the output dialog's text of the automatic encoder
    std::string FormatCodec;     // the container's default video codec ("" none)
    bool Best = false;           // the best-quality switch is down
};

// The video bit rate (bit/s) the estimate counts for the item: its
// Video_Bitrate; -2 ("as the source") its source's rate; -1 the estimate
// from the profile.
int64_t TrimVideoBitrate(const TDVDItem& AItem, const TTrimEstimateProfile& AProfile);
// The size text of a span at the item's rates: "n MB", from 1024 MB on
// "x.y GB" (a point as the decimal separator).
std::string TrimSizeText(const TDVDItem& AItem, int64_t AVideoBitrate, int64_t ASpan);
std::string TrimSizeTextOfMegabytes(double AMegabytes);

// OK: the clips into the item (ClipList, Clip, StartTime, EndTime,
// ClipTotalDuration, Size_t; several clips take ASeveralText as the size).
// The thumbnails are the window's business.
void StoreTrimClips(TDVDItem& AItem, const std::vector<std::string>& AClips, int64_t AVideoBitrate,
                    const std::string& ASeveralText);

} // namespace editing
