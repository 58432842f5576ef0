// The media information window's report without widgets: file facts, the
// video stream and the first audio stream of one task item, from the item's
// own fields and the decoder component's file-information text (one line
// per stream, "  Stream #1(eng), 0, 1/1000: Audio: aac (LC), 48000 Hz,
// stereo, fltp, 128 kb/s", lines ending in CR LF).
//
// A stream line's fields are split at its top-level commas only: a pixel
// format with colour properties, "yuv420p(tv, bt709, progressive)", stays
// one field. An attached cover picture is not the video stream.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TDVDItem;

namespace editing {

// A value with its unit out of one stream line. ABefore: the number before
// its unit ("25 fps": the text between the last "," before the key and the
// key, trimmed, then a blank and the key); otherwise the text after the key
// up to the end of its line, trimmed. Empty when the key is missing or
// stands at the very start.
std::string GetInfoValue(const std::string& AText, const std::string& AKey, bool ABefore);

// The fields of a stream line split at commas outside parentheses and
// brackets, each kept as it stands (blanks included).
std::vector<std::string> SplitInfoFields(const std::string& ALine);

// The report's lines. AText gives a language key's text: a caption, which
// its value follows after a blank (directly after a full-width colon).
std::vector<std::string> BuildInfoReport(const TDVDItem& AItem, const std::string& AInfoText,
                                         const std::function<std::string(const char* key)>& AText);

// The report as one text: its lines joined by CR LF (the clipboard's and
// the exported file's form, the file ending in a last CR LF).
std::string InfoReportText(const std::vector<std::string>& ALines, bool AFinalBreak);

} // namespace editing
