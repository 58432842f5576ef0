// Streams and languages of an added file: the scan of the decoder's
// file-information text that names every audio and subtitle stream, the two
// fixed tables of language names, and the ISO 639 codes written into the
// output's metadata.
//
// GetLanguage reads the text stream by stream ("Stream #<index>", an
// optional "(<tag>)" right after the index, then after the first ": " the
// media type up to the next ':'). Per stream, in text order:
//
// * Audio: name = the tag, else the stream's " title" metadata; the
//   entry is name + codec text + "," + index, the codec text being the
//   description after "Audio:" up to its third comma (with its leading
//   blank; it never runs past the stream's line). The first audio stream
//   whose line carries the disposition "(default)" is the result (its
//   position among the audio streams), 0 when none does.
// * Subtitles: name = the " title" metadata, else the tag; the entry is
//   codec name + " " + name + "," + index.
// * A name of exactly two characters is written out through the two-letter
//   table, any other through the other-length table (exact, case-sensitive);
//   a miss keeps the name ("und" stays "und").
// * Without a name MediaInfo is asked when its facts are given (audio:
//   "Language/String", then the part after the first '/' of "Title";
//   subtitles: "Title", then "Language/String"; "fil" becomes "Filipino"),
//   counting the audio and text streams separately. Still without a name an
//   audio stream is named " ", a subtitle stream "Default".
// * Other media types (video, data, attachments) are skipped.
//
// Names come from the file (tags, titles) and are outside text: a comma in
// a name becomes ';' and control characters become blanks, so an entry has
// exactly one line and its stream index always follows its last comma
// (StreamIndexOfEntry reads it back). The index is read with all its digits.
#pragma once

#include <string>
#include <string_view>

namespace plat {
class TStringList;
}
namespace mediainfo {
class TStreamFacts;
}

struct TLanguageName {
    const char* Code;
    const char* Name;
};

// The tables of language names (constant data, in their order).
extern const TLanguageName kTwoLetterLanguages[87];
extern const TLanguageName kOtherLanguages[203];

// The display name of a language tag: its table entry, or the tag itself.
std::string LanguageDisplayName(const std::string& ATag);

// Fills ALanList (audio) and ASubList (subtitles), clearing them first, from
// the information text AInfo of AFileName; AFacts: MediaInfo's facts of the
// same file, nullptr without MediaInfo. Returns the default audio position.
int GetLanguage(const std::string& AFileName, const std::string& AInfo, plat::TStringList& ALanList,
                plat::TStringList& ASubList, const mediainfo::TStreamFacts* AFacts);

// The stream index at the end of a track-list entry ("English aac,1" -> 1):
// the digits after its last comma; -1 when there are none or anything else
// follows it (an added file's "* path" entry, a damaged entry).
int StreamIndexOfEntry(std::string_view AEntry);

// The language code of a stream for the output's metadata (ISO 639-2/T):
// an ISO 639-1 code (two letters, case-sensitive) becomes its three-letter
// terminology code, except "cr", "ii" and "za", which stay as they are, as
// does every other code. A code with "(" or ")", or with any character that
// is neither an ASCII letter nor a digit nor '-', becomes two double quotes
// ("\"\""): outside text never reaches a command line.
std::string NormalizeLanguageCode(const std::string& ACode);
// The other spelling some outputs expect: "deu" -> "ger", "fre" -> "fra",
// "cze" -> "ces", "rum" -> "ron", "swe" -> "sve", "nob" -> "nor"; every other
// code unchanged.
std::string AlternateLanguageCode(const std::string& ACode);

// The language an external stream file names (ISO 639-2, for the output's
// "language=" metadata), "" when it names none. The code is the last part of
// the file name before its extension: after the last '.' ("Film.en.srt",
// "Film.eng.srt", "Film.pt-BR.srt": a region after '-' or '_' is dropped),
// or, without such a part, after the last '_' or '-' ("Film_fr.srt").
// Letter case does not matter. A two-letter ISO 639-1 code becomes its
// three-letter terminology code ("de" -> "deu"); a three-letter code is kept
// when it is one of the tables' ISO 639-2 codes (terminology or
// bibliographic: "ger", "fre"). Anything else ("Film.srt", "Film.final.srt",
// the tables' non-standard two-letter names such as "jp") gives "".
std::string FileNameLanguageCode(const std::string& AFileName);
