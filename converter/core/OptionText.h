// The option text of one engine command line while it is built, and the
// small texts it is made of.
//
// An option text is a string of options, each preceded by one blank: the
// option's name (beginning with "-") and, where it has one, its value after
// a blank. A value reaches up to the next "-" of the text; values holding a
// "-" are only ever appended, never read back. Numbers use "." as the
// decimal separator whatever the locale.
//
// Outside text (file names, titles, filter texts with paths) never goes in
// raw: file names through QuoteFileArg (engine/MyUtils), other values
// through QuoteArg, and paths inside filter graphs through
// FilterPathArgument first (libavfilter's two escaping levels).
#pragma once

#include "platform/Text.h"

#include <string>
#include <string_view>

struct TDVDItem;

namespace converter {

class TOptionText {
public:
    // Appends one blank and the text. A text that begins with "-r ",
    // "-aspect " or "-t " is normalised first: trimmed, split at its first
    // blank into name and value; in the trimmed value digits, ":" and "/"
    // stay, the first other character becomes "." and every later one is
    // dropped ("-r 29,97" -> "-r 29.97"). Such names later in the text (a
    // title "Live -r 2019") leave it as it is.
    void AppendOption(const std::string& AText);
    // Appends the text as written (it brings its own blanks).
    void AddDirect(const std::string& AText) { FOptions += AText; }
    // The trimmed value of the first occurrence of the name; "" when absent.
    std::string OptionValue(const std::string& AName) const;
    // Deletes the first occurrence of the name and its value (up to the next
    // "-"); nothing when the name is absent.
    void RemoveOption(const std::string& AName);
    // Appends a filter to the video filter chain ("," between filters);
    // nothing for an empty text.
    void AppendFilter(const std::string& AText);
    // Puts a filter in front of the chain.
    void PrependFilter(const std::string& AText);

    bool Contains(std::string_view APart) const { return FOptions.find(APart) != std::string::npos; }
    std::string& Options() { return FOptions; }
    const std::string& Options() const { return FOptions; }
    std::string& Filters() { return FFilters; }
    const std::string& Filters() const { return FFilters; }

private:
    std::string FOptions;
    std::string FFilters;
};

// "scale=W:H".
std::string ScaleFilterText(int AWidth, int AHeight);
// "pad=OW:OH:(OW-IW) div 2:(OH-IH) div 2:black".
std::string PadFilterText(int AOuterWidth, int AOuterHeight, int AInnerWidth, int AInnerHeight);
// The item's crop filter "crop=w:h:x:y" from its crop rectangle (left, top,
// right, bottom edges in source pixels); "" when it covers the whole source.
std::string CropFilterText(const TDVDItem& AItem);

// An aspect value the engine reads: "W:H" of two positive whole numbers or
// a positive decimal ("1.7778"). A caption such as "Original" (in any
// language) is none.
bool IsAspectValue(std::string_view AText);
// Its ratio; 0 for a text that is no aspect value.
double AspectValueRatio(std::string_view AText);
// The Zoom a profile stores for the aspect button's caption: the aspect
// value itself, "1" (the source's aspect) for any caption that is none, so
// that a profile saved in one language reads alike in every other.
std::string StoredZoomOfCaption(std::string_view ACaption);

// libavfilter's escaping of a filter option value: "\", "'", ":", "=" (a
// value before it would read as an option's name) and blanks get a
// backslash.
std::string EscapeFilterValue(std::string_view AValue);
// libavfilter's escaping at graph level: "\", "'", "[", "]", ",", ";" and
// blanks get a backslash.
std::string EscapeFilterGraph(std::string_view AText);
// A file name as one filter argument inside a graph: made absolute, then
// escaped for the option value and then for the graph, so that no
// character of the name can end the value, the filter or the chain.
std::string FilterPathArgument(const std::string& AFileName);

// Delphi-like helpers of the command-line builders.
std::string LowerAscii(std::string_view AText);
std::string UpperAscii(std::string_view AText);
using plat::TrimText; // removes characters <= blank at both ends
// Every occurrence of AFrom replaced by ATo.
std::string ReplaceAll(std::string AText, std::string_view AFrom, std::string_view ATo);

} // namespace converter
