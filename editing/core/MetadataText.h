// The metadata window's texts without widgets: the item's metadata options
// (title, artist, genre and description for the output) and the source
// file's own tags read from the decoder's file-information text.
//
// The options are four pairs of arguments, "-metadata" and "key=value", each
// value written through the engine's one quoting routine (QuoteArg), so the
// engine's splitter gives back exactly the typed text: blanks, quotes of
// both kinds, "$(...)", ";", "|", words that look like options, tabs, line
// breaks and any UTF-8. No blank is added around a value, and nothing
// that scans the options by argument (the route choice, the console
// rewrites) can see inside one. The options are read back by argument, not
// by searching the text.
#pragma once

#include <string>

namespace editing {

struct TMetadataFields {
    std::string Title, Artist, Genre, Description;
    friend bool operator==(const TMetadataFields&, const TMetadataFields&) = default;
};

// The item's Metadata text for the four fields (all four, as typed).
std::string MakeMetadataOptions(const TMetadataFields& AFields);

// The fields stored in an item's Metadata text; false (the fields
// untouched) when the text holds none of the four keys. A field the text
// does not hold is left as it was.
bool ReadMetadataOptions(const std::string& AOptions, TMetadataFields& AFields);

// The source's format-level tags of the four keys (any letter case), from
// the decoder's file-information text: only the "Metadata:" block that
// follows the file's header lines, never a chapter's or a stream's, each
// value whole (continuation lines joined by a line break) and without the
// blank after its ":". A key the file lacks leaves its field as it was.
void ReadSourceTags(const std::string& AInfoText, TMetadataFields& AFields);

} // namespace editing
