// The profile catalogue file "format" + language code + ".dat" (beside the
// program): reading it as lines, parsing its entries into TFormat records,
// and putting them in page order (stable sort by category, categories
// renumbered to consecutive pages from the first one).
//
// The file is text with one element a line. Line 0 is never looked at; the
// entries follow, and the list ends at the first line, standing where an
// entry's opening line is expected, that contains "</Product>". An entry is,
// line by line (the "value" of a line is the text after its first ">" up to
// the next "<"):
//   opening line: five values in double quotes: ID, Format, FourCC, Icon,
//                 categoryid (the attribute names are not looked at);
//   Name; a skipped line; Description; Resolution; FrameRate; VideoBitrate;
//   AudioBitrate; SampleRate; Channel;
//   optional "<AudioEnclist>" (value) or "<AudioEnclist/>" (empty), then the
//   same for "<VideoEnclist>";
//   a skipped line; Width; a skipped line; Height; Video_Bitrate;
//   Frame_Rate (thousandths of a frame per second); Sample_Rate;
//   Audio_Bitrate; Channels; Interpolation; ResizeStyle; Zoom;
//   optional "<AudioEncoder>"/"<AudioEncoder/>", "<VideoEncoder>"/
//   "<VideoEncoder/>", "<Norm>" (integer, no empty form), "<Formate>"
//   (integer, no empty form), each tested on the line the previous step
//   left current;
//   two skipped lines.
// Absent optional fields stay empty or 0; every entry gets VBR -1, best and
// Deinterlace false. Numbers are decimal 32-bit integers, blanks around them
// allowed.
//
// A malformed file (fewer than ten quotes on an opening line, a number that
// does not read, the text ending inside an entry or before "</Product>") is
// refused as a whole with the line it failed on: it is treated like a
// missing file. No widgets, no FFmpeg.
#pragma once

#include "shell/model/MyType.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The catalogue's file name for a language code: "format" + code + ".dat"
// in lower case (the caller joins it to the program folder). A code that is
// not one to eight ASCII letters (config.ini holds it) gives the English
// file's name, so the setting never reaches another path.
std::string CatalogueFileName(const std::string& ALanguageCode);

// A text as lines: UTF-8 (a byte-order mark is dropped) or UTF-16 with its
// mark; lines end at CR LF, LF or CR. Ill-formed UTF-8 becomes U+FFFD.
// False for UTF-16 that is not well-formed.
bool SplitTextLines(std::string_view ABytes, std::vector<std::string>& ALines);

// The value of a line: after its first ">" up to the next "<" (from the
// line's start when it has no ">", to its end when no "<" follows).
std::string LineValue(std::string_view ALine);

enum class TCatalogueStatus {
    csLoaded,    // at least one entry
    csEmpty,     // well-formed, but no entry
    csMissing,   // the file cannot be read
    csMalformed, // see the head of this file
};

struct TCatalogueParse {
    TCatalogueStatus Status = TCatalogueStatus::csMissing;
    std::vector<TFormat> Entries; // in file order
    int ErrorLine = -1;           // 0-based line of the fault (csMalformed)
    std::string Error;            // what was wrong, in English (for the log)
};

// Parses the lines of a catalogue. Entries keep their file order and their
// categories as written; Key is left empty.
TCatalogueParse ParseCatalogueLines(const std::vector<std::string>& ALines);

// Reads and parses a catalogue file (csMissing when it cannot be read).
TCatalogueParse ReadCatalogueFile(const std::string& AFileName);

// Sorts the entries by categoryid, ascending, keeping the file order of
// entries of one category, then renumbers the categories to consecutive
// numbers from the smallest: 5, 2, 5, 3 become 2, 3, 4, 4 in the order
// second, fourth, first, third.
void SortAndRenumberCategories(std::vector<TFormat>& AEntries);

} // namespace converter
